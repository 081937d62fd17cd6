// The JSON form of the tasks: the daily and the event tasks, each with their three reward chests.
#pragma once

namespace korva_sf_core::gamestate {
struct Tasks;
struct DailyTasks;
struct EventTasks;
struct Task;
struct RewardChest;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::Tasks& v);
void write(Out& out, const gamestate::DailyTasks& v);
void write(Out& out, const gamestate::EventTasks& v);
void write(Out& out, const gamestate::Task& v);
void write(Out& out, const gamestate::RewardChest& v);

}  // namespace korva_sf_core::gamestate_json
