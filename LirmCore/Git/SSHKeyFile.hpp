#pragma once
// Where an account's generated SSH key goes: ~/.ssh/lirm_<platform>_<account>, the
// two parts slugs with "_" for "-", so the name is a plain file name whatever the
// account is called. Safe on any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace lirm::SSHKeyFile {

// "lirm_" + Slug::make(platform) + "_" + Slug::make(account), every "-" turned into "_":
// "github" and "Work Account" give "lirm_github_work_account".
std::string baseName(std::string_view platform, std::string_view account);

// folder/baseName, or, while anything (a dangling link too) is at that path,
// folder/baseName_2, _3, …. Only the private key's name counts: a lone ".pub" does not
// take a name. Reads the file system; the answer may be taken by another writer at once.
std::filesystem::path freePath(const std::filesystem::path& folder, const std::string& baseName);

// The path with a leading "~" (alone or before "/") replaced by the home folder.
std::string expanded(const std::string& path);

} // namespace lirm::SSHKeyFile
