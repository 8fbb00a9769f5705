#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "platform/proc.h"
#include "support/private_data_root.h"
#include "safety/vault.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

TEST(VaultProcesses, two_processes_writing_at_once_lose_no_entry) {
    ASSERT_EQ(data_root(), test::private_data_root.dir.path());
    std::filesystem::remove_all(data_root() / "data" / "relay");

    auto start = [](const char* prefix) {
        proc::Command command{.program = BRISKEN_VAULT_HAMMER, .args = {prefix, "200"}};
        command.env["BRISKEN_DATA_DIR"] = data_root().string();
        command.err = proc::Stdio::Inherit;
        return proc::spawn(command);
    };
    auto first = start("left");
    auto second = start("right");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(proc::exit_status_text(proc::wait(first->pid).value()), "exit status: 0");
    EXPECT_EQ(proc::exit_status_text(proc::wait(second->pid).value()), "exit status: 0");

    auto vault = json::parse_value(test::ScratchDir::read_path(vault_path()));
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(vault->size(), 400u);
    for (const char* prefix : {"left", "right"})
        for (int i = 0; i < 200; ++i) {
            const std::string account = fmt::format("{}-{}", prefix, i);
            EXPECT_EQ(vault_get("hammer", account), "secret of " + account);
        }
}

}  // namespace
}  // namespace brisken
