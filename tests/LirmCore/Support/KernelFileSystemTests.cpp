/*
 * Asks which kernel file system a folder lies on, against the running machine's own mounts. /proc
 * and /sys are expected everywhere, while /dev depends on the machine, so the mount table decides
 * whether it is checked.
 */
#include "LirmCore/Support/KernelFileSystem.hpp"

#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace lirm {
namespace {

// Whether the machine mounts devtmpfs on /dev (containers often put a tmpfs there).
bool devIsDevtmpfs() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // In mountinfo the mount point is a field between blanks, and the file system type follows
        // the " - " separator.
        if (line.find(" /dev ") != std::string::npos && line.find(" - devtmpfs ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(KernelFileSystem, NamesTheKernelsFileSystemsAndNoOrdinaryFolder) {
    EXPECT_EQ(KernelFileSystem::nameOf("/proc"), "proc");
    EXPECT_EQ(KernelFileSystem::nameOf("/proc/self"), "proc");
    EXPECT_EQ(KernelFileSystem::nameOf("/sys"), "sysfs");
    if (devIsDevtmpfs()) {
        EXPECT_EQ(KernelFileSystem::nameOf("/dev"), "devtmpfs");
    }
    test::TempDir dir;
    for (const std::string& folder : {std::string("/tmp"), dir.path().string(), std::string("/"),
                                     std::string("/no/such/folder")}) {
        // Ordinary folders and a path that does not exist give the same absent answer.
        EXPECT_EQ(KernelFileSystem::nameOf(folder), std::nullopt) << folder;
    }
}

} // namespace
} // namespace lirm
