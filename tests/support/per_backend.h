#pragma once

#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace testenv {

// The slot of the one T per backend (false: SQLite, true: PostgreSQL) that a whole test
// program shares: empty until the caller fills it, emptied after the last test, while the
// application object still exists (servers and their connections end before it).
template <class T>
std::unique_ptr<T>& perBackend(bool pg)
{
    static std::map<bool, std::unique_ptr<T>> all;
    struct Clear : ::testing::Environment {
        void TearDown() override { all.clear(); }
    };
    static const bool registered = (::testing::AddGlobalTestEnvironment(new Clear), true);
    static_cast<void>(registered);
    return all[pg];
}

} // namespace testenv
