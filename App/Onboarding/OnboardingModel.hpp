#pragma once
// The first-run flow, in two steps. The find step looks the commands of every built-in
// platform manifest up on a freshly probed login-shell PATH, lists the manifests with at
// least one command found (in the catalog's display-name order), all ticked, and adds the
// ticked platforms; the finish step explains the shortcuts and offers the agents. Ending the
// flow, from either step, stores "onboarded" and opens the accounts page.
//
// `found` rows: "name" (the manifest's name, the row's id), "displayName", "binary" (its
// primary command) and "picked". addPicked() adds the picked platforms in ascending order of
// their names, each failure logged ("action failed: …", WARN) and shown in the banner without
// stopping the others, and moves on to the finish step whatever happened. The main button's
// label is "Continue" with nothing picked, else "Add 1 tool", "Add 3 tools".
//
// scan() runs when the view is shown; a model gone before the look-up ends is left alone.
// Main thread only.
// The whole hub: moc needs the type of the `services` property complete.
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <set>
#include <string>
#include <vector>

namespace lirm {

class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY foundChanged)
    Q_PROPERTY(lirm::KeyedListModel* found READ found CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY foundChanged)
    Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY foundChanged)

public:
    static constexpr const char* onboardedKey = "onboarded";

    explicit OnboardingModel(QObject* parent = nullptr);
    ~OnboardingModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    int step() const { return step_; }
    void setStep(int step);
    bool scanning() const { return scanning_; }
    KeyedListModel* found() const { return found_; }
    QString subtitle() const { return subtitle(scanning_, !manifests().empty()); }
    QString mainLabel() const { return mainLabel(static_cast<int>(picked_.size())); }
    const std::set<std::string>& picked() const { return picked_; }

    // The manifests of the built-in catalog the detector found, in the catalog's order.
    std::vector<PlatformManifest> manifests() const;

    Q_INVOKABLE void scan();
    Q_INVOKABLE void toggle(const QString& name);
    Q_INVOKABLE void addPicked();
    // "onboarded" stored, the accounts page routed to; then finished().
    Q_INVOKABLE void finish();

    static QString subtitle(bool scanning, bool anyFound);
    static QString mainLabel(int picked);

signals:
    void servicesChanged();
    void stepChanged();
    void foundChanged();
    void finished();

private:
    void rebuild();
    void scanned();

    QPointer<AppServices> services_;
    std::vector<PlatformManifest> catalog_;
    int step_ = 0;
    bool scanning_ = true;
    std::set<std::string> picked_;
    KeyedListModel* found_;
};

} // namespace lirm
