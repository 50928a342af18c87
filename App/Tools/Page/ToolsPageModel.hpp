#pragma once
// The Tools page: the catalog filtered by the search text, the installed filter ("all",
// "installed", "updates") and the category, grouped by category in the catalog's order of
// first appearance, with the update count, the banner that offers "Update all", and the
// check for updates.
//
// `groups` holds one row per shown category (role "category", and "tools", the ids of its
// tools in catalog order); it is rebuilt from the filters and the tool center, in place, so
// a group that stays keeps its card. The rows' own state is ToolRowModel's.
//
// The check for updates, "Update all" and the page's first look-up run as tasks of their own
// (ToolCenterOperations::checkForUpdates, updateTool): leaving the page ends none of them,
// and the hub clears `checking` however the look-up ends. shown() looks up only while no
// look-up has ended since start (ToolCenter::lastChecked).
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"
// The whole hub: moc needs the type of the `services` property complete.
#include "App/Model/AppServices.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

class ToolCenter;

class ToolsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filtersChanged)
    Q_PROPERTY(QString show READ show WRITE setShow NOTIFY filtersChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY filtersChanged)
    Q_PROPERTY(lirm::KeyedListModel* groups READ groups CONSTANT)
    Q_PROPERTY(QStringList categories READ categories NOTIFY servicesChanged)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder NOTIFY servicesChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY centerChanged)
    Q_PROPERTY(int updateCount READ updateCount NOTIFY centerChanged)
    Q_PROPERTY(QString updatesLabel READ updatesLabel NOTIFY centerChanged)
    Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY centerChanged)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY centerChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY filtersChanged)

public:
    enum class Show { all, installed, updates };

    explicit ToolsPageModel(QObject* parent = nullptr);
    ~ToolsPageModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    QString show() const;
    void setShow(const QString& show);
    const QString& category() const { return category_; }
    void setCategory(const QString& category);

    KeyedListModel* groups() const { return groups_; }
    QStringList categories() const;
    QString searchPlaceholder() const;
    bool checking() const;
    int updateCount() const;
    QString updatesLabel() const { return updatesLabel(updateCount()); }
    bool showsBanner() const { return updateCount() > 0 && show_ != Show::updates; }
    QString bannerText() const { return bannerText(updateCount()); }
    QString emptyText() const { return emptyText(show_); }

    // The first look-up since start, when none has ended yet.
    Q_INVOKABLE void shown();
    // The installed versions read again, then the newest releases looked up.
    Q_INVOKABLE void checkForUpdates();
    // Every tool of the update list as it is now, silently, one after another.
    Q_INVOKABLE void updateAll();

    // The query trimmed of white space other than line breaks at both ends, lower-cased.
    static std::string searchTerm(std::string_view query);
    // The catalog's tools that pass the three filters, in catalog order.
    static std::vector<ToolEntry> visible(const std::vector<ToolEntry>& catalog, const ToolCenter& center,
                                          std::string_view query, Show show, std::string_view category);
    // The categories in the order given, each with its tools of the list; empty ones left out.
    static std::vector<std::pair<std::string, std::vector<ToolEntry>>> groups(
        const std::vector<ToolEntry>& tools, const std::vector<std::string>& categories);
    // "Updates", or "Updates <n>" while there are some.
    static QString updatesLabel(int count);
    // "1 update available.", "3 updates available.".
    static QString bannerText(int count);
    static QString emptyText(Show show);
    static std::optional<Show> showFrom(const QString& text);

signals:
    void servicesChanged();
    void filtersChanged();
    void centerChanged();

private:
    void rebuild();
    const std::vector<ToolEntry>& catalog() const;

    QPointer<AppServices> services_;
    QString query_;
    Show show_ = Show::all;
    QString category_;
    KeyedListModel* groups_;
};

} // namespace lirm
