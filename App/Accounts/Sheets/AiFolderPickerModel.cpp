/*
 * Turns the folder list it is given into chips and menu entries, and user actions into proposals
 * for a new list. add() and remove() change a copy of the current list and pass it to hand(),
 * which emits edited and leaves folders_ alone. A change shows only once the owner writes the list
 * back through setFolders().
 */
#include "App/Accounts/Sheets/AiFolderPickerModel.hpp"

#include "App/Desktop/FolderChooser.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QDir>
#include <QVariantMap>
#include <algorithm>
#include <filesystem>

namespace lirm {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool holds(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

} // namespace

AiFolderPickerModel::AiFolderPickerModel(QObject* parent) : QObject(parent) {}

void AiFolderPickerModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Without this, a replaced hub that still lives would go on firing offeredChanged. On the
    // first call there is no connection yet and this does nothing.
    disconnect(foldersWatch_);
    services_ = services;
    if (services_) {
        foldersWatch_ = connect(&services_->model(), &AppModel::foldersChanged, this,
                                &AiFolderPickerModel::offeredChanged);
    }
    emit servicesChanged();
    emit offeredChanged();
}

void AiFolderPickerModel::setFolders(const QStringList& folders) {
    // Ends the round trip after an edit: writing back a list already held raises no signals.
    if (folders_ == folders) {
        return;
    }
    folders_ = folders;
    emit foldersChanged();
    // Listed folders are left out of the offered ones, so both change together.
    emit offeredChanged();
}

std::vector<std::string> AiFolderPickerModel::list() const {
    std::vector<std::string> out;
    for (const QString& folder : folders_) {
        out.push_back(folder.toStdString());
    }
    return out;
}

// Adding a listed folder or removing an absent one gives an equal list, and then nothing is
// emitted.
void AiFolderPickerModel::hand(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& folder : list) {
        out.append(q(folder));
    }
    if (out != folders_) {
        emit edited(out);
    }
}

QVariantList AiFolderPickerModel::chips() const {
    QVariantList out;
    for (const std::string& folder : list()) {
        out.append(QVariantMap{{QStringLiteral("path"), q(folder)},
                               {QStringLiteral("name"), q(chipName(folder))},
                               {QStringLiteral("tip"), q(LirmPaths::tilde(folder))}});
    }
    return out;
}

QVariantList AiFolderPickerModel::offered() const {
    QVariantList out;
    if (!services_) {
        return out;
    }
    for (const std::string& folder : offered(services_->model().folders(), list())) {
        out.append(QVariantMap{{QStringLiteral("path"), q(folder)},
                               {QStringLiteral("label"), q(LirmPaths::tilde(folder))}});
    }
    return out;
}

void AiFolderPickerModel::add(const QString& path) {
    if (!path.isEmpty()) {
        hand(adding(list(), path.toStdString()));
    }
}

void AiFolderPickerModel::remove(const QString& path) {
    hand(removing(list(), path.toStdString()));
}

void AiFolderPickerModel::choose() {
    // add() reads the list when the choice arrives, so edits made while the chooser is open are
    // kept.
    FolderChooser::open(this, {QStringLiteral("Choose a folder"), {}, {}}, [this](const QString& path) { add(path); });
}

std::vector<std::string> AiFolderPickerModel::adding(std::vector<std::string> list, const std::string& path) {
    if (!holds(list, path)) {
        list.push_back(path);
    }
    return list;
}

std::vector<std::string> AiFolderPickerModel::removing(std::vector<std::string> list, const std::string& path) {
    std::erase(list, path);
    return list;
}

// Keeps the order of known: {a, b, c} with b listed gives {a, c}.
std::vector<std::string> AiFolderPickerModel::offered(const std::vector<std::string>& known,
                                                      const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& folder : known) {
        if (!holds(list, folder)) {
            out.push_back(folder);
        }
    }
    return out;
}

// A path ending in a slash has no file name, so the slash is cut first: "/home/x/app/" becomes
// "/home/x/app" and gives "app". The parent of "/" is "/" again, the name stays empty, and the
// path itself is returned.
std::string AiFolderPickerModel::chipName(const std::string& path) {
    std::filesystem::path folder(path);
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    const std::string name = folder.filename().string();
    return name.empty() ? path : name;
}

} // namespace lirm
