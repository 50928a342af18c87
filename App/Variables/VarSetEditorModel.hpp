#pragma once
// The page of one shared variable set, made with the hub (`services`) and the set's id
// (`setId`, the route's payload): its name, where it is used, its variables as rows
// (by key, in the set's order) and the changes the page offers: add a plain or secret
// variable, reveal, copy or delete one, rename or delete the set.
//
// A secret's plain value, once the device owner revealed it, lives here only (in the
// row's "revealed" role) and never in the model, the store or the log. It goes when the
// row's hide is pressed, when the variable is deleted or added again under its key, and
// when the page shows another set.
//
// A plain variable is written by the page itself: the set is saved first and only then
// is a secret that the key held before taken out of the vault, so a failed save leaves
// the secret as it was. Failures of the actions go to the log as "action failed: <why>"
// at WARN and to the banner; deleting the set returns the window home either way.
//
// Main thread only. Reveal and copy of a secret wait for the owner's authentication as
// tasks; their answer is dropped when the page went or shows another set meanwhile.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

class VarSetEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString setId READ setId WRITE setSetId NOTIFY setChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY setChanged)
    Q_PROPERTY(QString name READ name NOTIFY setChanged)
    Q_PROPERTY(QString usageText READ usageText NOTIFY setChanged)
    Q_PROPERTY(lirm::KeyedListModel* rows READ rows CONSTANT)

public:
    explicit VarSetEditorModel(QObject* parent = nullptr);
    ~VarSetEditorModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& setId() const { return setId_; }
    void setSetId(const QString& id);

    bool exists() const { return set_.has_value(); }
    QString name() const;
    QString usageText() const;
    // Roles: key, kind ("config", "secret", "reference", "template"), value (empty for a
    // secret), note, revealed (null, or the revealed text).
    KeyedListModel* rows() const { return rows_; }

    // Adds the variable; true when it was added, so that the page empties its fields.
    // A blank key or an empty value does nothing (false, no error).
    Q_INVOKABLE bool add(const QString& key, const QString& value, bool secret);
    // Hides a revealed secret, else asks for the owner's authentication and shows it.
    Q_INVOKABLE void toggleReveal(const QString& key);
    // Sends copyRequested with the value: a plain value as stored, a revealed secret at
    // once, another secret after the owner authenticated (the row stays masked).
    Q_INVOKABLE void copy(const QString& key);
    Q_INVOKABLE void deleteVariable(const QString& key);
    Q_INVOKABLE void rename(const QString& newName);
    Q_INVOKABLE void deleteSet();

    // The kind of a plain value: reference for exactly one "${…}" (spaces around it
    // allowed), template for other text with "${", else config.
    static VarKind kindOf(const std::string& value);
    // "Not used yet. …", or "Used in " and the places ("everywhere" for "global", a
    // folder's last component otherwise) joined by ", ".
    static std::string usageText(const std::vector<std::string>& places);
    // Stores one plain variable in the set named `setName` (created when missing) as the
    // page does, with entry "var.set"; a secret the key held goes from the vault after
    // the save. invalid "<key> is not a valid env var name."; the store's error.
    static void addPlain(AppServices& hub, const std::string& setName, const std::string& key,
                         const std::string& value);
    // The text that reports a rename whose bindings did not all follow.
    static std::string unfollowedText(const std::string& oldName, const std::string& newName,
                                      const std::vector<std::string>& places);

signals:
    void servicesChanged();
    void setChanged();
    void copyRequested(const QString& text, bool secret);

private:
    void refresh();
    void refreshRows();
    void fail(const std::string& why);
    std::optional<Var> variable(const std::string& key) const;
    QCoro::Task<void> reveal(std::string key, bool forCopy);

    QPointer<AppServices> services_;
    QString setId_;
    std::optional<VarSet> set_;
    std::map<std::string, std::string> revealed_;
    KeyedListModel* rows_;
    // Bumped whenever the page shows another set: late reveals for the old one are dropped.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

} // namespace lirm
