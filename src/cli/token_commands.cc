// create token, list tokens, revoke token. The token itself is a secret the server shows once: it goes to
// standard output alone and nowhere else, never into a notice or an error.
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "config/values.h"
#include "platform/process.h"
#include "records/token.h"
#include "util/strings.h"
#include "util/time_format.h"

namespace kelvo::cli {
namespace {

using records::FilterSetting;
using records::TokenWithMetadata;

// AddTokenCommands binds each field to a flag. expiryDuration stays as typed until TokenLifetime
// reads it, so the error messages can quote the user's own text.
struct CreateTokenOptions {
  std::vector<std::string> sourceNames;
  std::string description;
  std::string expiryDuration;
  bool quiet = false;
};

// The lifetime in nanoseconds; 0 never expires.
Result<int64_t> TokenLifetime(const std::string& expires, const Context& ctx) {
  // The word is matched after trimming and lowercasing, so " Never " counts too. This is the one
  // path that returns 0, since a parsed zero is refused below.
  if (ToLower(TrimSpace(expires)) == "never") return 0;
  auto fail = [](const std::string& why) { return Fail("Error parsing flag \"expires\": " + why); };
  auto ns = config::ParseDuration(expires, ctx.clock(), ctx.zone);
  if (!ns) return fail(ns.error().message);
  // A token that is already expired when it is made, or a count of days the nanoseconds cannot hold (the
  // parser saturates there), is a mistake worth stopping.
  if (*ns < 0) return fail(Sprintf("the expiry \"%s\" is negative", expires.c_str()));
  // The server reads a lifetime of 0 as none at all: the opposite of what was typed.
  if (*ns == 0)
    return fail(Sprintf("the expiry \"%s\" is zero; use --expires=never for a token that never expires",
                        expires.c_str()));
  // INT64_MAX nanoseconds is about 292 years, or 106751 days. With --expires=200000d the product
  // is about 1.7e19 against a limit of about 9.2e18, so the saturated value arrives here. A
  // duration of exactly the limit is refused along with it, as the two look the same.
  if (*ns == INT64_MAX) return fail(Sprintf("the expiry \"%s\" is out of range", expires.c_str()));
  return *ns;
}

// Names the token by its GUID (never by the secret itself) and says how to revoke it. Without a GUID in the
// answer, the description given is what the listing shows it by.
std::string UnreceivedToken(const records::TokenCreateResult& t, const std::string& description) {
  // A default GUID means the answer carried none. Printing it in the revoke command would point
  // the administrator at no real token, so the message sends them to the listing instead.
  if (t.Guid == records::GUID{})
    return Sprintf(
        "A token with the description \"%s\" was created but could not be written; find its GUID with "
        "\"kelvo list tokens\" and revoke it.",
        description.c_str());
  std::string guid = t.Guid.String();
  return Sprintf(
      "A token with GUID %s was created but could not be written; revoke it with \"kelvo revoke token "
      "--guid=%s\".",
      guid.c_str(), guid.c_str());
}

// The order matters: the lifetime is checked before the request, so a bad --expires creates
// nothing on the server. Once TokenCreate has succeeded, a failure here leaves a live token
// behind, which is why the result of the final flush is checked and reported together with a way
// to revoke.
Result<void> CreateToken(CreateTokenOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  auto lifetime = TokenLifetime(o.expiryDuration, ctx);
  if (!lifetime) return Err(lifetime);
  // The answer holds the new token: no core dump may keep it.
  platform::KeepOutOfCoreDumps();
  auto created = client.TokenCreate(o.description, *lifetime, o.sourceNames);
  if (!created) return Err(created);
  // Without this check an empty token would print as a blank line with a successful result, and a
  // script capturing standard output would take it for the token.
  if (created->Token.empty()) return Fail("The server's answer holds no token.");
  // The notice goes to the error stream, so redirecting standard output to a file captures just
  // the token and its line end, with or without --quiet.
  if (!o.quiet)
    ctx.err
        << "Generated an access token. Be sure to record this token immediately since you will not be able "
           "to retrieve it later.\n";
  // A buffered write can look successful here and still fail later, so only FlushOut below tells
  // whether the token got out.
  ctx.out << created->Token << "\n";
  // The server holds a live token now; if nobody received it, the administrator must know to revoke it.
  if (auto written = ctx.FlushOut(); !written)
    return Fail(written.error().message + "\n" + UnreceivedToken(*created, o.description));
  return {};
}

// Both filters are text and not booleans because they have three states: empty for no filter,
// "yes" and "no". ParseFilter turns them into the setting sent to the server.
struct ListTokensOptions {
  std::string revoked;
  std::string expired;
};

// The match is exact, so "Yes" or " yes" is refused. An empty value means no filter, which is also
// what the flags default to. `flag` is the bare name without dashes and serves the error text
// only.
Result<FilterSetting> ParseFilter(const std::string& value, const char* flag) {
  if (value.empty()) return records::kFilterNone;
  if (value == "yes") return records::kFilterYes;
  if (value == "no") return records::kFilterNo;
  return Fail(Sprintf("Invalid value %s for --%s. Value values are 'yes' and 'no'.", value.c_str(), flag));
}

// Times show on the context's zone: "2024-03-05 14:07:09 CET".
Result<std::string> TokenLine(const TokenWithMetadata& t, const TimeZone& zone) {
  std::string guid = t.Guid.String();
  // The GUID is captured so that the error says which token to look at; ListTokens stops at the
  // first such error, and the user would otherwise not know which of many tokens caused it.
  auto bad_time = [&](const Result<std::string>& r, const char* what) {
    return Fail(Sprintf("The server's token %s has an unusable %s time: %s", guid.c_str(), what,
                        r.error().message.c_str()));
  };
  std::string expiry = "never";
  // An expiry of 0 is the mark for no expiry and must not reach the formatter as a time. Another
  // value that cannot be formatted fails the whole line, so a token is not shown with a misleading
  // expiry.
  if (t.Expires != 0) {
    auto e = FormatZoneStamp(t.Expires, zone);
    if (!e) return bad_time(e, "expiry");
    expiry = *e;
  }
  // Unlike the expiry, a creation time of 0 has no special meaning here and is formatted as it
  // stands.
  auto created = FormatZoneStamp(t.Created, zone);
  if (!created) return bad_time(created, "creation");
  std::string sources;
  // The all-sources mark wins over the list: if the record also names sources, the line still
  // shows just "*", the same sign that --sources accepts.
  if (t.AllowAllSources) {
    sources = "*";
  } else {
    std::vector<std::string> names;
    // value_or returns a temporary that lives for the whole loop, so iterating over it is sound.
    // An absent list and an empty one both end as "none"; sources cran and local give
    // "cran,local".
    for (const auto& s : t.Sources.value_or(std::vector<records::SourceRecord>{})) names.push_back(s.Name);
    sources = names.empty() ? "none" : Join(names, ",");
  }
  return Sprintf("GUID: %s, Description: %s, Expiry: %s, Revoked: %s, Source(s): %s, Created: %s",
                 guid.c_str(), t.Description.c_str(), expiry.c_str(), t.Revoked ? "true" : "false",
                 sources.c_str(), created->c_str());
}

// Both filters are parsed before the request, so a mistyped value stops here and does not reach
// the server. The answer may be absent as well as empty, a difference that the JSON form keeps and
// the human form drops.
Result<void> ListTokens(Context& ctx, client::KelvoClient& client, const std::string& revoked,
                        const std::string& expired) {
  auto r = ParseFilter(revoked, "revoked");
  if (!r) return Err(r);
  auto e = ParseFilter(expired, "expired");
  if (!e) return Err(e);
  auto tokens = client.TokensList(*r, *e);
  if (!tokens) return Err(tokens);
  if (ctx.Form() == OutputForm::kJson) {
    // An absent list prints as null, while a list that is present but empty goes on to
    // PrintJsonList. Consumers of the JSON can tell the two apart.
    if (!*tokens) {
      ctx.out << "null\n";
      return {};
    }
    // All tokens are converted before anything is printed. If one conversion fails, the error
    // returns with no half-written JSON on standard output.
    std::vector<json::Value> encoded;
    encoded.reserve((*tokens)->size());
    for (const auto& t : **tokens) {
      auto v = records::ToJson(t);
      if (!v) return Err(v);
      encoded.push_back(std::move(*v));
    }
    // The elements are JSON values already, so the converter hands each one back by reference
    // without a copy.
    PrintJsonList(ctx.out, encoded, [](const json::Value& v) -> const json::Value& { return v; });
    return {};
  }
  // Every line is made before any is printed, so a token that cannot be shown leaves no partial listing.
  std::vector<std::string> lines;
  for (const auto& t : tokens->value_or(std::vector<TokenWithMetadata>{})) {
    auto line = TokenLine(t, ctx.zone);
    if (!line) return Err(line);
    lines.push_back(std::move(*line));
  }
  // Join puts its separator between items only, so the indent of the first line comes from the
  // heading's own text and the later ones from the separator.
  if (lines.empty())
    ctx.out << "No tokens available.\n";
  else
    ctx.out << "Tokens:\n  " << Join(lines, "\n  ") << "\n";
  return {};
}

// Exactly one of the two must be filled. Neither flag can be marked required alone, so RevokeToken
// enforces the rule.
struct RevokeTokenOptions {
  std::string guid;
  std::string token;
};

Result<void> RevokeToken(RevokeTokenOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // An empty value counts as not given, so --guid= together with a real --token passes as a
  // revocation by token.
  if (o.guid.empty() && o.token.empty()) return Fail("You must provide either a --guid or --token value.");
  if (!o.guid.empty() && !o.token.empty()) return Fail("You may not provide both --guid and --token values.");
  ctx.SilenceUsage();
  if (!o.guid.empty()) {
    // The parse only checks the form. Its result is dropped, and the text as typed is what goes to
    // the server. A --token value gets no such check.
    if (auto g = records::GUID::Parse(o.guid); !g)
      return Fail(Sprintf("Invalid GUID value provided: %s", g.error().message.c_str()));
  }
  // The request takes either kind of value. The checks above leave exactly one non-empty, so an
  // empty GUID means the token is there to send.
  auto revoked = client.TokenRevoke(o.guid.empty() ? o.token : o.guid);
  if (!revoked) return Err(revoked);
  // The GUID comes from the server's answer and not from the options, so revoking by --token still
  // prints a GUID and does not echo the secret.
  ctx.out << Sprintf("Revoked token with GUID: %s\n", revoked->Guid.c_str());
  return {};
}

}  // namespace

// The create and revoke groups come from SubGroup, which reuses them if another family has made
// them already. For each command, one callback binds flags to an options struct and the other runs
// with that struct filled.
void AddTokenCommands(const Registration& reg) {
  Command& create = SubGroup(reg.root, "create", "Commands to create entities");
  Command& revoke = SubGroup(reg.root, "revoke", "Commands to revoke grants");

  auto token = MakeCommand<CreateTokenOptions>(
      "token",
      "Command to create tokens. The token will be written to stdout. Informational messages are written to "
      "stderr",
      [](Command& c, CreateTokenOptions& o) {
        Flag& sources = c.StringListFlag(&o.sourceNames, "sources", 0, {},
                                         Sprintf("A comma-separated list of source names to which this token "
                                                 "will be granted access. Only works "
                                                 "for %s sources. Use '*' to allow all sources.",
                                                 records::BringYourOwnBinaryEligibleTypes().c_str()));
        sources.utf8_only = true;
        // CreateToken does not test for missing sources or a missing description; it relies on the
        // required marks set here and on the description flag.
        sources.required = true;
        sources.server_values = ServerValues::kSourceList;
        c.TextFlag(&o.description, "description", 0, "", "The description for this token.").required = true;
        // The default goes through TokenLifetime like typed text and gives 0, so leaving the flag
        // out makes a token without an expiry.
        c.StringFlag(
            &o.expiryDuration, "expires", 0, "never",
            "The expiry for the token. Provide a value that specifies units in 's', 'm', 'h', or 'd'. A "
            "value of 'never' creates a token that never expires. Defaults to 'never'");
        c.BoolFlag(&o.quiet, "quiet", 'q', false, "Output the token only.");
      },
      [](CreateTokenOptions& o, Context& ctx, const std::vector<std::string>&) {
        return CreateToken(o, ctx);
      });
  token->example =
      "  kelvo create token --sources=source1,source2 --description=\"token that never expires\"\n"
      "  kelvo create token --sources=* --description=\"Allows all sources\"\n"
      "  kelvo create token --sources=source1,source2 --expires=20d --description=\"20 day token\"\n"
      "  kelvo create token --sources=source1,source2 --expires=5h --description=\"5 hour token\"\n"
      "  kelvo create token --sources=source1,source2 --expires=never --description=\"token that never "
      "expires\" "
      "--quiet\n";
  // The example has to be set before this, since the move hands the command over to the group.
  create.Add(std::move(token));

  auto tokens = MakeCommand<ListTokensOptions>(
      "tokens", "Command to list tokens",
      [](Command& c, ListTokensOptions& o) {
        c.StringFlag(&o.revoked, "revoked", 0, "",
                     "Filter for revoked status. Use 'yes' to show revoked tokens and 'no' to hide them.");
        c.StringFlag(&o.expired, "expired", 0, "",
                     "Filter for expiration. Use 'yes' to show expired tokens and 'no' to hide them.");
      },
      [](ListTokensOptions& o, Context& ctx, const std::vector<std::string>&) -> Result<void> {
        // The client is obtained here, so ListTokens receives a ready one. A bad filter value is
        // therefore reported only after the connection has succeeded.
        auto connected = ctx.Client();
        if (!connected) return Err(connected);
        ctx.SilenceUsage();
        return ListTokens(ctx, **connected, o.revoked, o.expired);
      });
  tokens->example =
      "    kelvo list tokens\n"
      "    - List all API tokens\n"
      "  kelvo list tokens --expired=no\n"
      "    - List API tokens that have not expired\n"
      "  kelvo list tokens --expired=yes\n"
      "    - List API tokens that have expired\n"
      "  kelvo list tokens --revoked=yes\n"
      "    - List revoked API tokens\n"
      "  kelvo list tokens --revoked=no\n"
      "    - List API tokens that are not revoked\n"
      "  kelvo list tokens --revoked=no --expired=no\n"
      "    - List only active API tokens (not revoked, not expired)\n";
  reg.list.Add(std::move(tokens));

  auto revoke_token = MakeCommand<RevokeTokenOptions>(
      "token", "Command to revoke tokens",
      [](Command& c, RevokeTokenOptions& o) {
        c.StringFlag(&o.guid, "guid", 0, "",
                     "The GUID of the token to revoke. Required if '--token' is not provided.")
            .server_values = ServerValues::kToken;
        c.StringFlag(&o.token, "token", 0, "", "The token to revoke. Required if '--guid' is not provided.");
      },
      [](RevokeTokenOptions& o, Context& ctx, const std::vector<std::string>&) {
        return RevokeToken(o, ctx);
      });
  revoke_token->example =
      "  kelvo revoke token --guid=09185576-4d37-4049-b16a-bf96b2ed6602\n"
      "  kelvo revoke token --token=[token]\n";
  revoke.Add(std::move(revoke_token));
}

}  // namespace kelvo::cli
