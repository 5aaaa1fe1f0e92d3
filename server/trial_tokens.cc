// API tokens (kept only as their SHA-256) and URL identifiers with their pins.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

Reply TrialModel::CreateToken(Ctx& c) {
  auto b = c.Body();
  Token t;
  for (const auto& v : b.value("sources", nlohmann::json::array())) {
    std::string name = v.get<std::string>();
    if (name == "*") {
      // The star covers every source, but the loop goes on: names beside it are still looked up,
      // and an unknown one refuses the request before a token is stored.
      t.all_sources = true;
      continue;
    }
    Source* s = FindSourceByName(name);
    if (!s) return Error(4, "Unable to locate source '" + name + "'.");
    t.sources.push_back(s->id);
  }
  t.description = Str(b, "description");
  t.created = Now();
  int64_t ns = b.value("expires_after_duration", int64_t{0});
  // The duration comes in nanoseconds: 3600000000000 gives an expiry one hour after created. Zero
  // stands for no expiry, and a missing, zero or negative duration ends there.
  t.expires = ns > 0 ? t.created + ns / 1000000000 : 0;
  t.guid = NewGuid();
  std::string token = "kvt_" + RandomHex(16);
  t.token_sha256 = Sha256Hex(token);  // enough to check one; a copied state file lets no one upload
  tokens_.push_back(t);
  J j = TokenJson(t, false);
  j["token"] = token;
  return Json(j);
}

Reply TrialModel::ListTokens(Ctx& c) {
  std::string revoked = c.Q("revoked"), expired = c.Q("expired");
  int64_t now = Now();
  J a = J::array();
  for (const auto& t : tokens_) {
    bool is_expired = t.expires && t.expires <= now;
    if ((revoked == "yes" && !t.revoked) || (revoked == "no" && t.revoked)) continue;
    if ((expired == "yes" && !is_expired) || (expired == "no" && is_expired)) continue;
    a.push_back(TokenJson(t, true));
  }
  return Json(a);
}

// By GUID or by the token itself.
Reply TrialModel::RevokeToken(Ctx& c) {
  std::string hash = Sha256Hex(c.Arg());
  for (auto& t : tokens_)
    if (t.guid == c.Arg() || t.token_sha256 == hash) {
      // The token stays in the list, so CheckToken can tell a revoked one (39) from one it does
      // not know (38).
      t.revoked = true;
      return Json({{"guid", t.guid}});
    }
  return Error(4);
}

// A pin resolves to the source's newest transaction on or before the date, or to the named transaction; a
// pin without a snapshot of its own takes the identifier's date.
std::optional<Reply> TrialModel::ResolvePin(const Repo& r, const std::string& name, const std::string& tx,
                                            const std::string& date, bool locked, Pin& pin) {
  const Source* s = FindSourceByName(name);
  if (!s || std::find(r.sources.begin(), r.sources.end(), s->id) == r.sources.end())
    return Error(14, "The source '" + name + "' is not subscribed to the repo '" + r.name + "'.");
  std::string at = tx.empty() ? date : tx;
  pin = Pin{.source = name, .tx = at, .source_id = s->id, .source_type = s->type};
  pin.locked = locked || AllDigits(tx);
  // The last second of the day, so a transaction made at any time on the date counts. For
  // 2024-05-01 that is 1714521600 + 86399 = 1714607999. A result below 86399 means ParseDay
  // returned a negative value, which the next line refuses.
  int64_t limit = AllDigits(at) ? 0 : ParseDay(at) + 86399;
  if (!AllDigits(at) && !at.empty() && limit < 86399) return Error(14, "Invalid snapshot '" + at + "'.");
  uint64_t wanted = 0;
  bool by_id = AllDigits(at) && ParseId(at, wanted);
  // No break on a match: the last one stays, which is the newest as long as txs_ is in order of
  // time. A date before the first transaction matches none and leaves the pin without a
  // transaction; only a missing id is an error.
  for (const auto& t : txs_) {
    if (t.source_id != s->id) continue;
    if (AllDigits(at) ? by_id && t.id == wanted : (at.empty() || t.created <= limit)) {
      pin.tx_id = t.id;
      pin.timestamp = t.created;
    }
  }
  if (AllDigits(at) && !pin.tx_id) return Error(4, "Source '" + name + "' has no transaction " + at + ".");
  return std::nullopt;
}

Reply TrialModel::CreateUrl(Ctx& c) {
  auto b = c.Body();
  std::string repo = Str(b, "repo");
  auto r = std::find_if(repos_.begin(), repos_.end(), [&](const Repo& x) { return x.name == repo; });
  if (r == repos_.end()) return Error(4, "Unable to locate repo '" + repo + "'.");
  // Keeps the day of a full timestamp: 2024-05-01T12:00:00Z becomes 2024-05-01.
  std::string date = Str(b, "snapshot").substr(0, 10);
  Url u;
  u.repo = repo;
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& p : b.value("pins", nlohmann::json::array()))
    wanted.emplace_back(Str(p, "source"), Str(p, "tx"));
  // Without pins in the request each source of the repository gets one, with an empty tx so that
  // ResolvePin falls back to the date.
  if (wanted.empty())
    for (uint64_t sid : r->sources)
      if (const Source* s = FindSource(sid)) wanted.emplace_back(s->name, "");
  for (const auto& [name, tx] : wanted) {
    Pin p;
    if (auto refused = ResolvePin(*r, name, tx, date, Flag(b, "locked"), p)) return *refused;
    u.pins.push_back(p);
  }
  // 32 characters, with l, o, 0 and 1 left out. The byte ff is 255, and 255 % 32 is 31, which
  // picks the last one, 9.
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  // Drawn again until no other identifier equals it, since ExplainUrl tells them apart by this
  // text alone.
  do {
    u.upsi.clear();
    std::string bytes = RandomHex(10);  // a byte a letter: 256 is a multiple of 32, so every one is as likely
    for (size_t i = 0; i < bytes.size(); i += 2)
      u.upsi += kAlphabet[std::stoi(bytes.substr(i, 2), nullptr, 16) % 32];
  } while (std::any_of(urls_.begin(), urls_.end(), [&](const Url& o) { return o.upsi == u.upsi; }));
  urls_.push_back(u);
  J pins = J::array();
  for (const auto& p : u.pins) pins.push_back(PinJson(p));
  return Json({{"upsi", u.upsi},
               {"example", "https://pm.example.org/" + repo + "/" + u.upsi},
               {"short_url", ""},
               {"short_example", ""},
               {"pins", pins}});
}

// The identifier, or any text holding it.
Reply TrialModel::ExplainUrl(Ctx& c) {
  for (const auto& u : urls_)
    if (c.Arg().find(u.upsi) != std::string::npos) {
      J a = J::array();
      for (const auto& p : u.pins) a.push_back(PinJson(p));
      return Json(a);
    }
  return Error(4);
}

}  // namespace kelvo::trial
