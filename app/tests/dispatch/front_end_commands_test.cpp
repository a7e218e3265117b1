// The front end's typed command list (frontend/src/lib/api.ts and the lists
// it spreads in) against the command table and the handlers' declared
// argument keys: a command the front end calls must exist, have a handler
// and take the keys the front end sends.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/desktop_widget_call_commands.hpp"
#include "app/commands/prompt_test_commands.hpp"
#include "app/commands/register_commands.hpp"
#include "app/commands/send_message_turn.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/tests/support/command_harness.hpp"
#include "source_tree.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between the bracket at `open` and its match.
std::string bracketed(const std::string& text, std::size_t open, char first, char last) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == first) ++depth;
    if (text[i] == last && --depth == 0) return text.substr(open + 1, i - open - 1);
  }
  return {};
}

// The first type argument of `command<A, B>()`, split at the top-level comma.
std::string first_type_argument(const std::string& inside) {
  int depth = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (c == '<' || c == '{' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == '}' || c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) return inside.substr(0, i);
  }
  return inside;
}

// The keys of an object type's body `a: T; b?: U`, top level only.
std::set<std::string> object_keys(const std::string& body) {
  static const std::regex kKey(R"re(^\s*(?:readonly\s+)?(\w+)\??\s*:)re");
  std::set<std::string> keys;
  std::vector<std::string> members(1);
  int depth = 0;
  for (const char c : body) {
    if (c == '{' || c == '<' || c == '(' || c == '[') ++depth;
    if (c == '}' || c == '>' || c == ')' || c == ']') --depth;
    if (depth == 0 && (c == ';' || c == ',' || c == '\n'))
      members.emplace_back();
    else
      members.back().push_back(c);
  }
  for (const std::string& member : members)
    if (std::smatch key; std::regex_search(member, key, kKey)) keys.insert(key[1]);
  return keys;
}

// Line comments, which may hold words followed by a colon.
std::string without_comments(const std::string& text) {
  static const std::regex kComment(R"re((^|\s)//[^\n]*)re");
  return std::regex_replace(text, kComment, "$1");
}

struct FrontEndCommand {
  std::string name;
  std::string file;
  std::optional<std::set<std::string>> keys;  // none: a type this test cannot read
};

class FrontEndCommands {
 public:
  FrontEndCommands() {
    const fs::path lib = fs::path(doskel::testing::source_dir()) / "frontend" / "src" / "lib";
    for (const auto& entry : fs::directory_iterator(lib))
      if (entry.path().extension() == ".ts")
        texts_[entry.path().filename().string()] = without_comments(read_text(entry.path()));
    for (const auto& [file, text] : texts_) read_types(text);
    read_commands("api.ts");
    read_invokes(fs::path(doskel::testing::source_dir()) / "frontend" / "src");
  }
  const std::vector<FrontEndCommand>& commands() const { return commands_; }

 private:
  void read_types(const std::string& text) {
    static const std::regex kType(R"re((?:^|\n)\s*(?:export\s+)?type\s+(\w+)\s*=\s*\{)re");
    for (std::sregex_iterator it(text.begin(), text.end(), kType), end; it != end; ++it) {
      const std::size_t open = it->position(0) + it->length(0) - 1;
      types_[(*it)[1]] = object_keys(bracketed(text, open, '{', '}'));
    }
  }

  std::optional<std::set<std::string>> keys_of(std::string type) {
    type = std::regex_replace(type, std::regex(R"re(^\s+|\s+$)re"), "");
    if (type.empty() || type == "Record<string, never>") return std::set<std::string>{};
    if (type.front() == '{') return object_keys(bracketed(type, 0, '{', '}'));
    if (const auto found = types_.find(type); found != types_.end()) return found->second;
    return std::nullopt;
  }

  void read_commands(const std::string& file) {
    const std::string& text = texts_[file];
    // The lists another file holds, spread into this one.
    static const std::regex kSpread(R"re(\.\.\.(\w+_COMMANDS))re");
    static const std::regex kImport(R"re(import\s*\{([^}]*)\}\s*from\s*"\./(\w+)")re");
    std::map<std::string, std::string> imported;
    for (std::sregex_iterator it(text.begin(), text.end(), kImport), end; it != end; ++it) {
      const std::string names = (*it)[1];
      static const std::regex kName(R"re(\w+_COMMANDS)re");
      for (std::sregex_iterator n(names.begin(), names.end(), kName), e; n != e; ++n)
        imported[n->str()] = std::string((*it)[2]) + ".ts";
    }
    for (std::sregex_iterator it(text.begin(), text.end(), kSpread), end; it != end; ++it)
      if (const auto found = imported.find((*it)[1]); found != imported.end()) read_commands(found->second);

    static const std::regex kCommand(R"re((?:^|\n)\s*(\w+):\s*command(<|\(\)))re");
    for (std::sregex_iterator it(text.begin(), text.end(), kCommand), end; it != end; ++it) {
      FrontEndCommand command{(*it)[1], file, std::set<std::string>{}};
      if ((*it)[2] == "<") {
        const std::size_t open = it->position(0) + it->length(0) - 1;
        command.keys = keys_of(first_type_argument(bracketed(text, open, '<', '>')));
      }
      commands_.push_back(std::move(command));
    }
  }

  // Raw calls past the typed list: `invoke("name", { a, b: 1 })`.
  void read_invokes(const fs::path& root) {
    static const std::regex kInvoke(R"re(\binvoke\(\s*"(\w+)"\s*,\s*\{([^{}]*)\})re");
    static const std::regex kMember(R"re(^\s*(\w+)\s*(:|$))re");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto extension = entry.path().extension();
      if (extension != ".ts" && extension != ".tsx") continue;
      const std::string text = without_comments(read_text(entry.path()));
      for (std::sregex_iterator it(text.begin(), text.end(), kInvoke), end; it != end; ++it) {
        std::set<std::string> keys;
        std::stringstream members((*it)[2].str());
        for (std::string member; std::getline(members, member, ',');)
          if (std::smatch key; std::regex_search(member, key, kMember)) keys.insert(key[1]);
        commands_.push_back({(*it)[1], fs::relative(entry.path(), root).string(), std::move(keys)});
      }
    }
  }

  std::map<std::string, std::string> texts_;
  std::map<std::string, std::set<std::string>> types_;
  std::vector<FrontEndCommand> commands_;
};

// Every handler the program registers outside its shell, with the services
// left unset where a registration takes them.
struct AllHandlers {
  AllHandlers() : runtime(testing::make_test_runtime()), dispatcher(*runtime) {
    CommandHooks hooks;
    hooks.self_contained = [](std::string_view html) { return std::string(html); };
    register_commands(dispatcher, std::move(hooks));
    register_send_message_turn(dispatcher);
    register_prompt_test_commands(dispatcher);
    register_widget_call_commands(dispatcher, std::make_shared<WidgetCallServices>());
  }
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
};

// The names whose handler the shell registers: they work on its windows and
// need a display, so the test finds them in the shell's source instead.
bool registered_by_shell(const std::string& name) {
  static const std::string shell_sources = [] {
    std::string all;
    for (const auto& entry :
         fs::directory_iterator(fs::path(doskel::testing::source_dir()) / "app" / "shell"))
      if (entry.path().extension() == ".cpp") all += read_text(entry.path());
    return all;
  }();
  return shell_sources.find("add(\"" + name + "\"") != std::string::npos ||
         shell_sources.find("add_blocking(\"" + name + "\"") != std::string::npos;
}

// Commands a page's bridge forwards for parts this build does not carry
// (speech, MIDI, data shared between apps): they are in the table and answer
// "Command <name> not found" until their handlers come.
bool part_not_built(const std::string& name) {
  static const std::set<std::string> kNotBuilt{"speech_offer", "speech_transcribe", "voices_say",
                                               "shared_call",  "midi_call",         "midi_release"};
  return kNotBuilt.contains(name);
}

TEST(FrontEndCommands, EachExistsWithAHandlerAndTheSameArgumentKeys) {
  const FrontEndCommands front_end;
  ASSERT_FALSE(front_end.commands().empty());
  AllHandlers handlers;
  for (const FrontEndCommand& command : front_end.commands()) {
    SCOPED_TRACE(command.name + " (" + command.file + ")");
    const CommandSpec* spec = find_command(command.name);
    EXPECT_NE(spec, nullptr) << "not in the command table";
    if (!spec) continue;
    if (!handlers.dispatcher.has_handler(command.name)) {
      EXPECT_TRUE(registered_by_shell(command.name) || part_not_built(command.name)) << "no handler";
      continue;
    }
    const auto declared = handlers.dispatcher.declared_args(command.name);
    if (!declared || !command.keys) continue;  // a body that reads the call itself, or an unread type
    std::set<std::string> keys;
    for (const DeclaredArg& one : *declared) keys.insert(one.key);
    // The guard of a desktop widget's commands reads the widget's key itself.
    if (spec->guard == Guard::DesktopWidget) keys.insert("key");
    EXPECT_EQ(keys, *command.keys) << "argument keys differ";
  }
}

}  // namespace
}  // namespace doskel::app
