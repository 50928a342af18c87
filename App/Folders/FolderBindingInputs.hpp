#pragma once
// The model's changes that can change what a folder's binding shows or resolves
// to; the binding editor and the resolved preview follow each of them.
#include "App/Model/AppModel.hpp"

#include <array>

namespace lirm {

inline constexpr std::array<void (AppModel::*)(), 7> folderBindingInputs{
    &AppModel::platformsChanged, &AppModel::accountsChanged, &AppModel::credentialsChanged,
    &AppModel::varsetsChanged,   &AppModel::foldersChanged,  &AppModel::globalBindingChanged,
    &AppModel::auditChanged};

} // namespace lirm
