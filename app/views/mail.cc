/*
 * Builds the mail page in two steps: mail_view copies counters and rows out of the game state into
 * a MailView, and serialize_to_value renders that view without going back to the state. Texts from
 * the server pass through answer_text and enum values through enum_name on the way in, so the view
 * holds ready strings.
 */
#include "app/views/mail.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;

namespace {
// Limits the listed rows only; the counters cover the whole inbox.
constexpr std::size_t kInboxRows = 25;
}

MailView mail_view(const gs::GameState& state, const korva_sf_core::clock::Clock& clock) {
  const gs::Mail& mail = state.mail;
  MailView v;
  v.inbox_count = mail.inbox.size();
  v.inbox_capacity = mail.inbox_capacity;
  // A capacity of 0 never counts as full, or an empty state would report a full inbox with 0 of 0.
  // An inbox over its capacity, such as 51 of 50, is full too.
  v.inbox_full = mail.inbox_capacity != 0 && v.inbox_count >= mail.inbox_capacity;
  v.unread_count = static_cast<std::uint64_t>(
      std::count_if(mail.inbox.begin(), mail.inbox.end(), [](const gs::InboxEntry& e) { return !e.read; }));
  v.news_count = mail.news_inbox.size();
  v.combat_log_count = mail.combat_log.size();

  // Walks from the back, where the last messages are, and stops at the limit: with 30 messages it
  // takes indexes 29 down to 5.
  for (auto it = mail.inbox.rbegin(); it != mail.inbox.rend() && v.inbox.size() < kInboxRows; ++it)
    v.inbox.push_back({answer_text(it->from), answer_text(it->title), enum_name(it->msg_typ),
                       time_text(it->date, clock), it->read});

  for (const gs::Claimable& c : mail.claimables) {
    // Counts just the claimables not yet received, while every one gets a row, so claimable_count
    // can be smaller than the list.
    if (!c.received) ++v.claimable_count;
    v.claimables.push_back({answer_text(c.name), enum_name(c.typ), enum_name(c.status),
                            time_text(c.received, clock), time_text(c.claimable_until, clock)});
  }
  return v;
}

nlohmann::json MailView::serialize_to_value(const MailView& v) {
  nlohmann::json inbox = nlohmann::json::array();
  for (const MailMessageRow& m : v.inbox)
    inbox.push_back(
        nlohmann::json{{"from", m.from}, {"title", m.title}, {"typ", m.typ}, {"at", m.at}, {"read", m.read}});
  nlohmann::json claimables = nlohmann::json::array();
  for (const MailClaimableRow& c : v.claimables)
    claimables.push_back(nlohmann::json{{"name", c.name},
                                        {"typ", c.typ},
                                        {"status", c.status},
                                        {"received", text_or_null(c.received)},
                                        {"claimable_until", text_or_null(c.claimable_until)}});
  // Each inner pair starts with a string, which is what makes nlohmann::json build an object here
  // and not an array.
  return {{"inbox_count", v.inbox_count},         {"inbox_capacity", v.inbox_capacity},
          {"inbox_full", v.inbox_full},           {"unread_count", v.unread_count},
          {"news_count", v.news_count},           {"combat_log_count", v.combat_log_count},
          {"claimable_count", v.claimable_count}, {"inbox", std::move(inbox)},
          {"claimables", std::move(claimables)}};
}

}  // namespace korva_sf_lib::views
