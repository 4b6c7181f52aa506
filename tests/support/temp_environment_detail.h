// Helpers shared by the side-specific parts of the test environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace repman::test_support::detail {

std::optional<std::string> GetVariable(const std::string& name);
// Sets a variable, or removes it for none.
void PutVariable(const std::string& name, const std::optional<std::string>& value);
// A new directory of its own below the temporary directory.
std::filesystem::path MakeUniqueDirectory();

}  // namespace repman::test_support::detail
