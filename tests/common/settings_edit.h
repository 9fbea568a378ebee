// Changing settings in a test: the settings are published read-only
// snapshots, so a test edits a copy of the current one and publishes it.
//
//   EditSettings()->MaxQDirEntries = 3;   // published at the end of the line
//
// ScopedSettings remembers the snapshot current when it is made and puts
// it back when it goes; the gateway fixtures hold one, so edits made in a
// test end with the test.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "gateway/settings/settings.h"

class SettingsEdit {
 public:
  SettingsEdit() : copy_(std::make_shared<gw::GatewaySettings>(*gw::CurrentSettings())) {}
  ~SettingsEdit() { gw::PublishSettings(copy_); }
  SettingsEdit(const SettingsEdit&) = delete;
  SettingsEdit& operator=(const SettingsEdit&) = delete;
  gw::GatewaySettings* operator->() { return copy_.get(); }
  gw::GatewaySettings& operator*() { return *copy_; }

 private:
  std::shared_ptr<gw::GatewaySettings> copy_;
};

inline SettingsEdit EditSettings() { return {}; }

class ScopedSettings {
 public:
  ScopedSettings() : saved_(gw::CurrentSettings()) {}
  ~ScopedSettings() { gw::PublishSettings(saved_); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  std::shared_ptr<const gw::GatewaySettings> saved_;
};

// Every test of a program that includes this header starts from the
// settings the previous one started from: edits never leak into the next
// test.
class SettingsRestorer : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { scope_ = std::make_unique<ScopedSettings>(); }
  void OnTestEnd(const testing::TestInfo&) override { scope_.reset(); }
  std::unique_ptr<ScopedSettings> scope_;
};
inline const bool kSettingsRestorerInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new SettingsRestorer), true);
