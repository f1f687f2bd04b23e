#include "halvik/platform/start_with_system.h"

#include <gtest/gtest.h>

#include "halvik/support/files.h"
#include "testing/testing.h"

namespace halvik::platform {
namespace {

namespace fs = std::filesystem;
using halvik::testing::TempDir;

TEST(StartWithSystem, TheEntryIsWrittenFoundAndRemoved) {
  TempDir dir;
  const fs::path program = dir / "Мои программы" / "halvik";
  const StartWithSystem entry(program, dir / "autostart");
  entry.disable();  // none yet: nothing happens
  EXPECT_FALSE(entry.enabled());

  entry.enable();
  EXPECT_TRUE(entry.enabled());
  // Another copy of the program (an earlier install elsewhere) does not count as this one.
  EXPECT_FALSE(StartWithSystem(dir / "other" / "halvik", dir / "autostart").enabled());
#ifndef _WIN32
  const std::string body = files::read_file(dir / "autostart" / "halvik.desktop");
  EXPECT_TRUE(body.starts_with("[Desktop Entry]\nType=Application\nName=Halvik\n")) << body;
  EXPECT_NE(body.find("\nExec=\"" + program.string() + "\" --minimized\n"), std::string::npos)
      << body;
#endif
  entry.enable();  // written again over itself
  EXPECT_TRUE(entry.enabled());

  entry.disable();
  EXPECT_FALSE(entry.enabled());
  entry.disable();
  EXPECT_FALSE(entry.enabled());
}

#ifndef _WIN32
TEST(StartWithSystem, AnyPathStartsExactlyThatFile) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/halvik/halvik", R"("/opt/halvik/halvik" --minimized)"},
      {"/home/анна/My Apps/halvik", R"("/home/анна/My Apps/halvik" --minimized)"},
      // Quotes, the shell's specials and backslashes are escaped twice, as the file's strings
      // and the Exec line's quoting each read them; a percent sign is no field code.
      {"/tmp/a\"b$c`d\\e%f", R"("/tmp/a\\"b\\$c\\`d\\\\e%%f" --minimized)"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_line(c.path, "--minimized"), c.exec) << c.path;
  EXPECT_THROW(desktop_exec_line("/tmp/a\nb", "--minimized"), StartWithSystemError);
}

TEST(StartWithSystem, AFolderThatCannotBeWrittenIsReported) {
  TempDir dir;
  dir.write("autostart", "a file where the folder should be");
  const StartWithSystem entry(dir / "halvik", dir / "autostart");
  EXPECT_THROW(entry.enable(), StartWithSystemError);
  EXPECT_FALSE(entry.enabled());
}
#endif

}  // namespace
}  // namespace halvik::platform
