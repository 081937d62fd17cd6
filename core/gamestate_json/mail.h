// JSON form of the mail: combat log, inbox, news, claimables and the open message and claimable.
#pragma once

#include <cstdint>

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Mail;
struct CombatLogEntry;
struct InboxEntry;
struct NewsEntry;
struct Claimable;
struct OpenClaimable;
enum class BattleType : std::int32_t;
enum class MessageType : std::uint8_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Mail& mail);
void write(Out& out, const gamestate::CombatLogEntry& entry);
void write(Out& out, const gamestate::InboxEntry& entry);
void write(Out& out, const gamestate::NewsEntry& entry);
void write(Out& out, const gamestate::Claimable& claimable);
// {"items", "resources"}
void write(Out& out, const gamestate::OpenClaimable& open);
void write(Out& out, gamestate::BattleType typ);
void write(Out& out, gamestate::MessageType typ);

}  // namespace korva_sf_core::gamestate_json
