// url create, url explain. The server builds and reads identifiers; the tool passes them through.
#include <regex>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "records/pin.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

using records::SourceTxPin;

// Each entry of snapshots is still raw text, either "source" or "source:snapshot", and UrlCreate
// splits it. At least one of snapshots and datePrefix must be filled.
struct UrlCreateOptions {
  std::string repoName;
  bool lock = false;
  std::vector<std::string> snapshots;
  std::string datePrefix;
};

struct UrlExplainOptions {
  std::string url;
};

// Midnight UTC of a YYYY-MM-DD calendar date.
std::optional<records::Time> ParseDate(const std::string& s) {
  // The fixed shape is checked first because the parser sees the text only with a time appended.
  // "2020-1-06" has nine characters and fails here; "2020-13-01" has the right shape and is left
  // for ParseTime to refuse.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // These are the positions of the digits; 4 and 7 hold the dashes checked above.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  auto t = records::ParseTime(s + "T00:00:00Z");  // checks month and day ranges
  if (!t) return std::nullopt;
  return *t;
}

// The pattern is compiled on the first call and kept, as building a regex is costly and the
// snapshot loop may ask for it many times. Since C++11 the static is initialized once even if
// threads race to it.
const std::regex& BiocSourceName() {
  static const std::regex re{std::string(records::BiocReservedRegex)};
  return re;
}

// All option checks come before any output and before the request, so a refused option creates
// nothing and prints no note. The date is handled first because its presence decides what the
// snapshot check accepts.
Result<void> UrlCreate(UrlCreateOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();

  records::CreateUrlPayload payload;
  bool date_note = false;
  if (!o.datePrefix.empty()) {
    // Whether this optional is set does double duty: it goes to the server as the date and also
    // lets the loop below accept a source without a snapshot.
    payload.Snapshot = ParseDate(o.datePrefix);
    if (!payload.Snapshot)
      return Fail(Sprintf("URL contains invalid date value or format '%s'; YYYY-MM-DD required",
                          o.datePrefix.c_str()));
  } else if (o.snapshots.empty()) {
    return Fail(
        "Neither the --date nor the --snapshot flags were provided. One or both are required to specify the "
        "target "
        "repository state.");
  } else {
    // Reached only with snapshots and no date. The note is held back until every snapshot has
    // passed its check.
    date_note = true;
  }
  // The flag is marked required, but this also refuses a name that is present and empty.
  if (o.repoName.empty()) return Fail("repo value required");

  // Pins are added in the order of the flags, and that order carries meaning: the user may give
  // --snapshot flags just to reorder the sources.
  for (const auto& value : o.snapshots) {
    std::vector<std::string> parts = Split(value, ':');
    // A single part, such as "cran", is valid with --date or if the whole name matches the
    // Bioconductor pattern. Two parts, such as "cran:2020-11-06", need text after the colon. Three
    // or more, such as "a:b:c", are refused. The conditional binds loosest, so the || belongs to
    // the one-part case and the && to the two-part case.
    bool valid = parts.size() == 1 ? std::regex_match(parts[0], BiocSourceName()) || payload.Snapshot
                                   : parts.size() == 2 && !parts[1].empty();
    if (!valid)
      return Fail(Sprintf(
          "The --snapshot value '%s' is invalid. Snapshots follow these rules:\n\n- Sources other than "
          "bioconductor sources should provide both components, 'source:snapshot'\n- EXCEPTION: if --date "
          "flag "
          "is provided, you may omit the :snapshot component. In this case, providing\n  "
          "--snapshot=sourcename "
          "flags can be used to reorder sources in the output.\n- Bioconductor source snapshots may provide "
          "a "
          "snapshot id as an integer. Date aliases are not\n  valid for Bioconductor sources.\n",
          value.c_str()));
    // A source given without a snapshot gets an empty second value. The snapshot text itself is
    // not checked here, so an unknown date or id is for the server to judge.
    payload.Pins.pins.emplace_back(parts[0], parts.size() == 2 ? parts[1] : "");
  }

  // Only the literal "human" shows the note: other values that mean the human form leave it out.
  if (date_note && ctx.globals.output_format == "human")
    ctx.out << "Info: no --date flag passed. The latest date among your --snapshot flags will be used as the "
               "--date argument.\n\n";

  payload.Repo = o.repoName;
  payload.Locked = o.lock;
  auto created = client.UrlCreate(payload);
  if (!created) return Err(created);
  if (ctx.Form() == OutputForm::kJson) {
    PrintJson(ctx.out, records::ToJson(*created));
    return {};
  }
  ctx.out << Sprintf("Created URL Identifier: %s\n", created->Upsi.c_str())
          << Sprintf("Example URL: %s\n", created->Example.c_str());
  // The short form is optional in the answer; when it is empty, both of its lines are left out.
  // The closing hint uses the long identifier in either case.
  if (!created->ShortUrl.empty())
    ctx.out << Sprintf("\nAlternative Short URL Identifier: %s\n", created->ShortUrl.c_str())
            << Sprintf("Example Short URL: %s\n", created->ShortExample.c_str());
  ctx.out << "\nTo explain a URL identifier, run the command:\n"
          << Sprintf("kelvo url explain --url=%s\n", created->Upsi.c_str());
  return {};
}

// A pin for cran with the macro 2021-03-08 that is locked prints the source line and then
// "Snapshot: 2021-03-08 (locked)". An empty macro shows as "N/A", so the line is not left blank.
std::string printStp(const SourceTxPin& pin) {
  return Sprintf(" - Source: %s\n   Snapshot: %s%s\n", pin.SourceName().c_str(),
                 pin.Macro.empty() ? "N/A" : pin.Macro.c_str(), pin.Locked() ? " (locked)" : "");
}

// The identifier goes to the server exactly as typed. The decoded pins may be absent, empty or
// filled: JSON shows these as null, [] and a list, while the human form prints only its heading
// for the first two.
Result<void> UrlExplain(UrlExplainOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  auto pins = client.UrlDecode(o.url);
  if (!pins) return Err(pins);
  if (ctx.Form() == OutputForm::kJson) {
    // One compact pin per line.
    if (!*pins) {
      ctx.out << "null\n";
    } else if ((*pins)->pins.empty()) {
      ctx.out << "[]\n";
    } else {
      // The text is assembled first and written once. The last pin gets no comma, so two pins give
      // an opening bracket, the first pin with a comma, the second without, and the closing
      // bracket, each on its own line.
      std::string text = "[\n";
      const auto& list = (*pins)->pins;
      for (size_t i = 0; i < list.size(); ++i)
        text += " " + json::Encode(records::ToJson(list[i]), 0) + (i + 1 < list.size() ? ",\n" : "\n");
      ctx.out << text << "]\n";
    }
    return {};
  }
  ctx.out << Sprintf("URL Identifier %s: \n", o.url.c_str());
  if (*pins)
    for (const auto& pin : (*pins)->pins) ctx.out << printStp(pin) << "\n";
  return {};
}

}  // namespace

// Neither --date nor --snapshot is marked required, because either one alone is enough; UrlCreate
// tests the pair. The repo name is required in every case.
void AddUrlCommands(const Registration& reg) {
  Command& url = SubGroup(reg.root, "url", "Commands for creating and explaining URLs");

  auto create = MakeCommand<UrlCreateOptions>(
      "create", "Command to create a URL identifier",
      [](Command& c, UrlCreateOptions& o) {
        {
          Flag& f = c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.");
          f.required = true;
          f.server_values = ServerValues::kRepo;
        }
        c.BoolFlag(&o.lock, "lock", 0, false, "Generate a locked URL identifier.");
        c.StringListFlag(
             &o.snapshots, "snapshot", 0, {},
             "The snapshots to use in 'source:snapshot' format. You can specify more than one "
             "--snapshot flag. Supports both the YYYY-MM-DD format (for CRAN) or transaction IDs. Either "
             "--date or --snapshot (or both) must be specified.")
            .utf8_only = true;
        c.StringFlag(
            &o.datePrefix, "date", 0, "",
            "The date for the URL in YYYY-MM-DD format. Either --date or --snapshot (or both) must be "
            "specified.");
      },
      [](UrlCreateOptions& o, Context& ctx, const std::vector<std::string>&) { return UrlCreate(o, ctx); });
  create->example =
      "  kelvo url create --date=2020-11-06 --repo=all\n"
      "  kelvo url create --repo=cran --snapshot=cran:2020-11-06 --snapshot=local:5566\n"
      "  kelvo url create --repo=all --date=2020-11-06 --snapshot=cran:2020-11-06 --snapshot=local:5566 "
      "--lock\n"
      "  kelvo url create --repo=cran --date=2020-11-07 --snapshot=cran:2020-11-06\n";
  url.Add(std::move(create));

  auto explain = MakeCommand<UrlExplainOptions>(
      "explain", "Command to explain a URL identifier",
      [](Command& c, UrlExplainOptions& o) {
        c.StringFlag(&o.url, "url", 0, "", "URL to explain").required = true;
      },
      [](UrlExplainOptions& o, Context& ctx, const std::vector<std::string>&) { return UrlExplain(o, ctx); });
  explain->example = "  kelvo url explain --url=2020-10-25+Y3JhbjoyMDIxLTAzLTA4LDM6NDM4\n";
  url.Add(std::move(explain));
}

}  // namespace kelvo::cli
