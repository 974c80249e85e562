// A configuration file in a fresh directory, and the library's clock as rack_init
// leaves it without a server; every fake part registered.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "fake_parts.h"
#include "sampling/rack_settings.h"

struct config_fixture : ::testing::Test {
    std::filesystem::path dir;
    std::string file;
    app::config_store* config = nullptr;  // the file as last loaded
    void SetUp() override {
        fake::reset_app();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / ("tavo_app_cfg_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = (dir / "osc.cfg").string();
        rack_testing::set_clock(96, 65535, 96);
        rack_testing::set_running(false);
    }
    void TearDown() override {
        app::config_free(config);
        config = nullptr;
        rack_testing::set_clock(0, 0, 0);
        std::filesystem::remove_all(dir);
    }
    void write_file(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string read_file() { return read(file); }
    // Loads the file into a fresh config, which the module-settings hook then reads;
    // the result of config_load.
    int load() {
        app::config_free(config);
        config = app::config_new(file);
        app::rack_settings_begin(config);
        return app::config_load(config);
    }
};
