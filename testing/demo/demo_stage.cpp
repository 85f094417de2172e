// The client demo's stage: fake platform, capture portal, logged-in browser, and
// what points a client at them.
#include "demo_stage.h"

#include <cstdlib>
#include <stdexcept>

#include "entry/tests/capture_portal.h"
#include "portal/tests/invoice_platform.h"
#include "services/settings_store.h"
#include "state/stored_keys.h"

namespace fs = std::filesystem;

namespace quillmere::demo {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

}  // namespace

DemoStage::DemoStage(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  platform_.start();
  portal_ = std::make_unique<testing::PortalFixture>();
  // Exports the portal's addresses to this process's environment.
  invoices_ = crawler_cdp::testing_support::prepare_capture_portal(*portal_);
  browser_ = std::make_unique<testing::ChromiumBrowser>();
  crawler_cdp::testing_support::open_logged_in_home(browser_->cdp_url());

  environment_ = {
      {"QUILLMERE_CDP_URL", browser_->cdp_url()},
      {"QUILLMERE_PORTAL_BASE_URL", variable("QUILLMERE_PORTAL_BASE_URL")},
      {"QUILLMERE_INVOICE_BASE_URL", variable("QUILLMERE_INVOICE_BASE_URL")},
      {"QUILLMERE_LOGIN_BASE_URL", variable("QUILLMERE_LOGIN_BASE_URL")},
      {"XDG_CONFIG_HOME", config_folder().string()},
      {"LOCALAPPDATA", data_folder().string()},
  };

  fs::create_directories(settings_file().parent_path());
  app::SettingsPrefStore settings(QString::fromStdString(settings_file().string()));
  settings.setString(app::prefkeys::platformBaseUrl, QString::fromStdString(platform_.baseUrl()));
  if (!settings.writeError().isEmpty())
    throw std::runtime_error("cannot write the client's settings " + settings_file().string() +
                             ": " + settings.writeError().toStdString());
}

// The members stop in reverse order: the browser first, the platform last.
DemoStage::~DemoStage() = default;

void DemoStage::apply_client_environment() const {
  for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
}

// QSettings' per-user INI file for the organisation and application "Quillmere".
fs::path DemoStage::settings_file() const {
  return config_folder() / "Quillmere" / "Quillmere.ini";
}

// The client's data folder below LOCALAPPDATA.
fs::path DemoStage::captures_folder() const { return data_folder() / "Quillmere" / "captures"; }

}  // namespace quillmere::demo
