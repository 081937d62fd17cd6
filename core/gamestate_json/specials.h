// The JSON form of the specials: the running special events, the tasks, the calendar, the wheel of
// fortune and the advent calendar.
#pragma once

namespace korva_sf_core::gamestate {
struct Specials;
struct Calendar;
struct CalendarReward;
struct Wheel;
struct WheelReward;
struct WheelRewardType;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::Specials& v);
void write(Out& out, const gamestate::Calendar& v);
void write(Out& out, const gamestate::CalendarReward& v);
void write(Out& out, const gamestate::Wheel& v);
void write(Out& out, const gamestate::WheelReward& v);
void write(Out& out, const gamestate::WheelRewardType& v);

}  // namespace korva_sf_core::gamestate_json
