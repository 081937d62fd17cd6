/*
 * Turns the mail into JSON through the abstract `Out`, so the same calls serve text, value and
 * hash. Control runs from the mail record through `field`, which writes a key and then picks the
 * `write` overload for the value, down to the entries, their enumerations and time stamps. The
 * order of the `field` calls is the key order in `TextOut` and also enters the hash of `HashOut`,
 * so moving a line changes both.
 */
#include "core/gamestate_json/mail.h"

#include "core/gamestate/social.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/reward.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, gamestate::BattleType typ) {
  out.string(gamestate::variant_name(typ));
}

// As a plain function this is chosen over the enumeration template of out.h wherever both would
// fit.
void write(Out& out, gamestate::MessageType typ) {
  switch (typ) {
    case gamestate::MessageType::Normal:
      out.string("Normal");
      return;
    case gamestate::MessageType::GuildInvite:
      out.string("GuildInvite");
      return;
    case gamestate::MessageType::GuildKicked:
      out.string("GuildKicked");
      return;
  }
  // A number that matches no case still has to give a value, since its key is already written.
  out.null();
}

void write(Out& out, const gamestate::CombatLogEntry& entry) {
  out.begin_object();
  field(out, "msg_id", entry.msg_id);
  field(out, "player_name", entry.player_name);
  field(out, "won", entry.won);
  field(out, "battle_type", entry.battle_type);
  field(out, "time", entry.time);
  out.end_object();
}

void write(Out& out, const gamestate::InboxEntry& entry) {
  out.begin_object();
  field(out, "msg_typ", entry.msg_typ);
  field(out, "from", entry.from);
  field(out, "msg_id", entry.msg_id);
  field(out, "title", entry.title);
  field(out, "date", entry.date);
  field(out, "read", entry.read);
  out.end_object();
}

void write(Out& out, const gamestate::NewsEntry& entry) {
  out.begin_object();
  field(out, "news_id", entry.news_id);
  field(out, "title", entry.title);
  field(out, "date", entry.date);
  field(out, "read", entry.read);
  out.end_object();
}

void write(Out& out, const gamestate::Claimable& claimable) {
  out.begin_object();
  field(out, "msg_id", claimable.msg_id);
  field(out, "typ", claimable.typ);
  field(out, "status", claimable.status);
  field(out, "name", claimable.name);
  field(out, "received", claimable.received);
  field(out, "claimable_until", claimable.claimable_until);
  out.end_object();
}

void write(Out& out, const gamestate::OpenClaimable& open) {
  out.begin_object();
  field(out, "items", open.items);
  field(out, "resources", open.resources);
  out.end_object();
}

// The lists are written even when empty, as `[]`, while the two open parts are null when absent.
void write(Out& out, const gamestate::Mail& mail) {
  out.begin_object();
  field(out, "combat_log", mail.combat_log);
  field(out, "inbox_capacity", mail.inbox_capacity);
  field(out, "inbox", mail.inbox);
  field(out, "news_inbox", mail.news_inbox);
  field(out, "claimables", mail.claimables);
  field(out, "open_msg", mail.open_msg);
  field(out, "open_claimable", mail.open_claimable);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
