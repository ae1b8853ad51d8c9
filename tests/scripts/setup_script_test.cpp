// scripts/setup.sh while another apt holds the package manager's lock: it waits for the lock
// (apt says so) instead of failing at once. The real apt-get runs on a package tree of the
// test's own, so that the machine's own apt is never touched; only dpkg-query is replaced, so
// that a package counts as missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

class SetupScript : public CliTest {};

TEST_F(SetupScript, WaitsForTheLockOfAnotherAptBeforeGivingUp) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "apt-get on a tree of its own runs as root only (else setup.sh asks sudo)";
    }
    for (const char* folder :
         {"dpkg", "dpkg/updates", "dpkg/info", "lists", "lists/partial", "cache", "cache/archives",
          "cache/archives/partial", "state", "log", "etc", "etc/sources.list.d",
          "etc/preferences.d", "etc/apt.conf.d", "bin"}) {
        ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0) << folder;
    }
    std::ofstream(Path("dpkg/status")) << "";
    std::ofstream(Path("etc/sources.list")) << "";
    std::ofstream(Path("apt.conf")) << "Dir::State \"" << Path("state") << "\";\n"
                                    << "Dir::State::status \"" << Path("dpkg/status") << "\";\n"
                                    << "Dir::State::Lists \"" << Path("lists") << "\";\n"
                                    << "Dir::Cache \"" << Path("cache") << "\";\n"
                                    << "Dir::Etc \"" << Path("etc") << "\";\n"
                                    << "Dir::Log \"" << Path("log") << "\";\n";
    // Every package reads as not installed.
    std::ofstream(Path("bin/dpkg-query")) << "#!/bin/sh\nexit 1\n";
    ASSERT_EQ(chmod(Path("bin/dpkg-query").c_str(), 0755), 0);

    // Held as dpkg and apt hold it: a write lock over the whole file.
    const int lock = open(Path("dpkg/lock-frontend").c_str(), O_RDWR | O_CREAT, 0640);
    ASSERT_GE(lock, 0);
    struct flock whole {};
    whole.l_type   = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);

    const std::string command = "cd '" + folder_ + "' && APT_CONFIG='" + Path("apt.conf") +
                                "' TREVO_APT_LOCK_WAIT_SECONDS=1 PATH='" + Path("bin") +
                                "':\"$PATH\" bash '" TREVO_SOURCE_DIR "/scripts/setup.sh' > '" +
                                Path("log.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    close(lock);
    const std::string log = ReadBytes(Path("log.txt"));
    EXPECT_NE(status, 0) << log; // the lock was never given up
    EXPECT_NE(log.find("waiting up to 1 s"), std::string::npos) << log;
    EXPECT_NE(log.find("Waiting for cache lock"), std::string::npos) << log;
    EXPECT_NE(log.find("run setup.sh again once it is done"), std::string::npos) << log;
}

} // namespace
} // namespace trevo::testing
