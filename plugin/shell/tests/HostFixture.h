// A host with the plug-in attached, as the host program would attach it; alerts are recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HostApplication.h"
#include "plugin/shell/PlugInEntry.h"

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host.setAlertSink([this](const std::string &text) { alerts.push_back(text); });
        std::string reason;
        ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    }
    HostApplication host;
    std::vector<std::string> alerts;
};
