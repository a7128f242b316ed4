// The README's examples of tqcass, run as a user runs them: every ```sh
// block of its "## tqcass" section, in a folder of its own with a fresh home,
// with build-plain/tools/tqcass there being the tqcass just built. A README
// that drifts from the program fails here.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "support/SimTestSupport.h"

namespace {

// The ```sh blocks between the heading `section` and the next "## " heading.
std::vector<std::string> ShellBlocks(const std::string& markdown, const std::string& section) {
  std::vector<std::string> blocks;
  std::istringstream in(markdown);
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock && line.rfind("## ", 0) == 0) inSection = line == section;
    if (!inSection) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
      block.clear();
    } else if (inBlock && line == "```") {
      inBlock = false;
      blocks.push_back(block);
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The block as a script that stops at the first line that fails (a failure
// inside "a && b" does not stop `bash -e`), saying which line it was.
std::string Script(const std::string& block) {
  std::string script = "set -u\n";
  std::istringstream in(block);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    script += line + " || { echo \"README line failed: $?\" >&2; exit 1; }\n";
  }
  return script;
}

class TqcassReadme : public tqcasstest::TqcassTest {
 protected:
  // Runs `script` with bash in `folder`; the status and the output.
  tqcasstest::Outcome RunScript(const std::string& folder, const std::string& script) {
    simtest::WriteFile(folder + "/readme.sh", script);
    return tqcasstest::RunShell("cd '" + folder + "' && bash readme.sh 2>&1");
  }
};

TEST(TqcassReadmeBlocks, AreFoundAndAStoppedLineStopsTheScript) {
  const std::string markdown =
      "## tqcass\n\ntext\n\n```sh\nt=x\n$t a && $t b\n```\n\n```sh\n$t c\n```\n"
      "## Benchmark\n\n```sh\nbench\n```\n";
  const auto blocks = ShellBlocks(markdown, "## tqcass");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "t=x\n$t a && $t b\n");
  EXPECT_EQ(blocks[1], "$t c\n");
  simtest::TempDir dir;
  simtest::WriteFile(dir.Sub("s.sh"), Script("false && true\necho reached\n"));
  const int status = std::system(("bash '" + dir.Sub("s.sh") + "' > /dev/null 2>&1").c_str());
  EXPECT_NE(status, 0);
}

TEST_F(TqcassReadme, EveryExampleOfTheTqcassSectionRuns) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  const std::string markdown((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const std::vector<std::string> blocks = ShellBlocks(markdown, "## tqcass");
  ASSERT_GE(blocks.size(), 2u);
  int number = 0;
  for (const std::string& block : blocks) {
    ++number;
    SCOPED_TRACE("block " + std::to_string(number) + ":\n" + block);
    // A folder of its own, where build-plain/tools/tqcass is the tqcass
    // under test and every home is new.
    const std::string folder = dir_.Sub("block" + std::to_string(number));
    std::filesystem::create_directories(folder + "/build-plain/tools");
    std::filesystem::create_symlink(TQ_TQCASS_PATH, folder + "/build-plain/tools/tqcass");
    const tqcasstest::Outcome o = RunScript(folder, Script(block));
    EXPECT_EQ(o.status, 0) << o.output;
    if (tqcasstest::Contains(block, "--to-time")) {
      // The point lies after the first change: its writes are replayed.
      EXPECT_TRUE(
          std::regex_search(o.output, std::regex("\njob [0-9]+: [1-9][0-9]* mutations of ")))
          << o.output;
    }
  }
}

// The text of a file of the source tree, "" when it cannot be read.
std::string SourceText(const std::string& relative) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/" + relative);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The anchor a Markdown renderer gives a heading: lower case, spaces as
// hyphens, other punctuation dropped ("A dead node's replacement" ->
// "a-dead-nodes-replacement").
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
    if (c == ' ') anchor += '-';
  }
  return anchor;
}

// Every relative link "[text](path#anchor)" of `relative` names a file of the
// source tree and, with an anchor, a heading of that file. The problems.
std::vector<std::string> BrokenLinks(const std::string& relative) {
  std::vector<std::string> broken;
  const std::string text = SourceText(relative);
  const std::string folder = std::filesystem::path(relative).parent_path().string();
  static const std::regex kLink("\\]\\(([^()\\s]+)\\)");
  for (std::sregex_iterator it(text.begin(), text.end(), kLink), end; it != end; ++it) {
    const std::string target = (*it)[1].str();
    if (target.find("://") != std::string::npos) continue;
    const size_t hash = target.find('#');
    const std::string file =
        hash == 0
            ? relative
            : (std::filesystem::path(folder) / target.substr(0, hash)).lexically_normal().string();
    const std::string linked = SourceText(file);
    if (linked.empty()) {
      broken.push_back(relative + ": " + target + ": no file " + file);
      continue;
    }
    if (hash == std::string::npos) continue;
    bool found = false;
    std::istringstream lines(linked);
    std::string line;
    while (!found && std::getline(lines, line)) {
      const size_t level = line.find_first_not_of('#');
      if (level == 0 || level == std::string::npos || line[level] != ' ') continue;
      found = Anchor(line.substr(level + 1)) == target.substr(hash + 1);
    }
    if (!found) broken.push_back(relative + ": " + target + ": no such heading in " + file);
  }
  return broken;
}

TEST(TqcassReadmeLinks, AnchorsAreThoseOfTheHeadings) {
  EXPECT_EQ(Anchor("A dead node's replacement"), "a-dead-nodes-replacement");
  EXPECT_EQ(Anchor("Killed jobs and the next command's repair"),
            "killed-jobs-and-the-next-commands-repair");
  EXPECT_EQ(Anchor("The front end (tools/tqcass) and its homes"),
            "the-front-end-toolstqcass-and-its-homes");
}

TEST(TqcassReadmeLinks, TheRestoreRowLinksTheRulesAndEveryLinkLeadsToAHeading) {
  // The commands' table keeps a restore's rules out of its row: they are
  // one link away.
  const std::string readme = SourceText("README.md");
  const size_t row = readme.find("\n| `restore` |");
  ASSERT_NE(row, std::string::npos);
  const std::string restoreRow = readme.substr(row + 1, readme.find('\n', row + 1) - row - 1);
  EXPECT_NE(restoreRow.find("](docs/RESTORES.md)"), std::string::npos) << restoreRow;
  for (const char* file : {"README.md", "docs/RESTORES.md", "docs/ARCHITECTURE.md"}) {
    for (const std::string& problem : BrokenLinks(file)) ADD_FAILURE() << problem;
  }
}

}  // namespace
