#include "common/app/help.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

namespace app {
namespace {

constexpr std::string_view kIndent = "   ";
constexpr std::string_view kCategoryIndent = "     ";
// Spaces between the widest left column and the usage column.
constexpr size_t kColumnGap = 2;

// One line of a two-column list: the left part (indent included) and its usage.
struct listLine {
  std::string left;
  std::string usage;  // empty for a heading line without a usage column
};

// Writes lines with every usage starting in the same column.
void appendColumns(std::string& out, const std::vector<listLine>& lines) {
  // Only lines with a usage set the width, so a long category heading does not push usages right.
  // With lefts "   help, h" (10) and "   run" (6), the width is 10 and "run" gets 10-6+2 = 6
  // spaces before its usage.
  size_t width = 0;
  for (const listLine& line : lines) {
    if (!line.usage.empty()) width = std::max(width, line.left.size());
  }
  for (const listLine& line : lines) {
    out += line.left;
    if (!line.usage.empty()) {
      out.append(width - line.left.size() + kColumnGap, ' ');
      out += line.usage;
    }
    out += '\n';
  }
}

std::string joinNames(const Command& command) {
  std::string names = command.name;
  for (const std::string& alias : command.aliases) names += ", " + alias;
  return names;
}

std::string flagNames(const BoolFlag& flag) {
  std::string names;
  for (const std::string& name : flag.names) {
    if (!names.empty()) names += ", ";
    // One-letter names get one dash and longer names two: {"help", "h"} becomes "--help, -h".
    names += name.size() == 1 ? "-" : "--";
    names += name;
  }
  return names;
}

void appendSection(std::string& out, std::string_view heading, std::string_view body) {
  if (!out.empty()) out += '\n';
  out += heading;
  out += '\n';
  out += kIndent;
  out += body;
  out += '\n';
}

void appendFlags(std::string& out, std::string_view heading, std::span<const BoolFlag> flags) {
  std::vector<listLine> lines;
  for (const BoolFlag& flag : flags) {
    lines.push_back({std::string(kIndent) + flagNames(flag), flag.usage});
  }
  // No check for an empty out here, because flag lists always follow the NAME and USAGE sections.
  out += '\n';
  out += heading;
  out += '\n';
  appendColumns(out, lines);
}

// Commands without a category first, then each category (in name order)
// under its heading.
void appendCommands(std::string& out, const std::vector<Command>& commands) {
  std::vector<listLine> lines;
  // std::map orders categories by name; within a category, commands keep their given order.
  std::map<std::string, std::vector<const Command*>> by_category;
  for (const Command& command : commands) {
    if (command.category.empty()) {
      lines.push_back({std::string(kIndent) + joinNames(command), command.usage});
    } else {
      by_category[command.category].push_back(&command);
    }
  }
  for (const auto& [category, members] : by_category) {
    // A heading line has no usage, so it is printed without padding and is ignored when the width
    // is computed.
    lines.push_back({std::string(kIndent) + category + ":", ""});
    for (const Command* command : members) {
      lines.push_back({std::string(kCategoryIndent) + joinNames(*command), command->usage});
    }
  }
  out += "\nCOMMANDS:\n";
  appendColumns(out, lines);
}

// The name alone when usage is empty, else "name - usage".
std::string nameLine(std::string_view name, std::string_view usage) {
  std::string line(name);
  if (!usage.empty()) {
    line += " - ";
    line += usage;
  }
  return line;
}

}  // namespace

std::string ApplicationHelp(const Application& application) {
  std::string out;
  appendSection(out, "NAME:", nameLine(application.name, application.usage));
  appendSection(
      out, "USAGE:",
      application.help_name + " [global options] command [command options] [arguments...]");
  if (!application.version.empty()) appendSection(out, "VERSION:", application.version);
  if (!application.commands.empty()) appendCommands(out, application.commands);
  appendFlags(out, "GLOBAL OPTIONS:", ApplicationFlags());
  if (!application.copyright.empty()) appendSection(out, "COPYRIGHT:", application.copyright);
  return out;
}

std::string CommandHelp(const Application& application, const Command& command) {
  const std::string full_name = application.help_name + " " + command.name;
  // An empty args_usage falls back to the generic synopsis.
  const std::string args_usage = command.args_usage.empty() ? "[arguments...]" : command.args_usage;
  std::string out;
  appendSection(out, "NAME:", nameLine(full_name, command.usage));
  appendSection(out, "USAGE:", full_name + " [command options] " + args_usage);
  if (!command.category.empty()) appendSection(out, "CATEGORY:", command.category);
  appendFlags(out, "OPTIONS:", CommandFlags());
  return out;
}

}  // namespace app
