#pragma once
// The command palette's state: the catalogue built from the hub's model (rebuilt
// when accounts, platforms, variable sets, folders or the dock flag change), the
// typed query, the ranked results (PaletteRanking, recomputed only when the query
// or the catalogue changes) as a list updated in place, and the selection.
//
// `index` becomes 0 whenever the query changes and whenever the palette opens.
// close() clears AppModel.showPalette and the query; runSelected() closes first
// and only then runs the entry, so what it opens opens with the palette gone.
// The add-account entries do not open a sheet themselves: they ask for it with
// addAccountRequested (an empty platform for none).
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "App/Shell/Window/PaletteRanking.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstddef>
#include <vector>

namespace lirm {

class AppServices;

class PaletteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(lirm::KeyedListModel* results READ results CONSTANT)

public:
    explicit PaletteModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    QString query() const { return query_; }
    void setQuery(const QString& query);
    int index() const { return index_; }
    void setIndex(int index);
    KeyedListModel* results() const { return results_; }

    const std::vector<PaletteItem>& catalogue() const { return catalogue_; }
    // The current results as positions into catalogue(), best first.
    const std::vector<std::size_t>& ranked() const { return ranked_; }

    // Moves the selection by `step`, wrapping at both ends; nothing without results.
    Q_INVOKABLE void move(int step);
    // Closes the palette, then runs the selected entry; nothing when none is selected.
    Q_INVOKABLE void runSelected();
    // Selects the entry at `row` and runs it (a click).
    Q_INVOKABLE void runAt(int row);
    Q_INVOKABLE void close();

signals:
    void servicesChanged();
    void queryChanged();
    void indexChanged();
    void addAccountRequested(const QString& platform);

private:
    void rebuild();
    void rerank();
    void run(const PaletteItem& item);

    QPointer<AppServices> services_;
    QString query_;
    int index_ = 0;
    KeyedListModel* results_;
    std::vector<PaletteItem> catalogue_;
    std::vector<std::size_t> ranked_;
};

} // namespace lirm
