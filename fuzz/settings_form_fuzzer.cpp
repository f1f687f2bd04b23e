// The texts the tutor types into the two settings forms, saved through the repository as
// the window saves them: a form either becomes files that load or is refused with a message,
// and a refused form leaves both files as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "halvik/config/settings_repository.h"
#include "halvik/config/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvik;
  FuzzedDataProvider input(data, size);
  auto text = [&] { return input.ConsumeRandomLengthString(120); };

  const std::string single = text();
  config::split_items(single);
  fuzz::refusing([&] { config::parse_grade_score_rules(single); });
  fuzz::refusing([&] { config::parse_score_thresholds(single); });
  fuzz::refusing([&] { config::form_float(single, "Цена"); });
  fuzz::refusing([&] { config::form_int(single, "Час"); });

  static const std::string shipped_profile = files::read_file(
      std::filesystem::path(HALVIK_SOURCE_DIR) / "installer/defaults/profile.json");
  const auto profile = fuzz::file_with("profile.json", shipped_profile);
  const auto live = fuzz::scratch() / "live.json";
  std::filesystem::remove(live);
  const config::DesktopSettingsRepository repository(profile, live, std::nullopt);

  config::ProfileForm form{text(), text(), text(), text(), text(), text(),
                           text(), text(), text(), text(), text()};
  fuzz::refusing([&] { repository.save_profile(form); });
  fuzz::refusing([&] { repository.load_profile(); });

  const config::LiveForm live_form{
      text(), "",     text(), text(), text(), input.ConsumeBool(), input.ConsumeBool(),
      text(), text(), text()};
  bool saved = false;
  fuzz::refusing([&] {
    repository.save_live(live_form);
    saved = true;
  });
  fuzz::require(saved == std::filesystem::exists(live), "only a valid form becomes a file");
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::scratch()))
    fuzz::require(!entry.path().filename().string().ends_with(".tmp"),
                  "no temporary file outlives a save");
  return 0;
}
