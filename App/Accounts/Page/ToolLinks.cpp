/*
 * Finds the web page to open for a tool and checks that an address is a web address. dashboard()
 * tries the fixed table first and falls back to the manifest's docs only through isWebAddress(),
 * and all checks parse through one strict helper.
 */
#include "App/Accounts/Page/ToolLinks.hpp"

#include <QString>
#include <QUrl>
#include <array>
#include <utility>

namespace lirm::ToolLinks {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> table{{
    {"claude", "https://claude.ai/settings/account"},
    {"github", "https://github.com"},
    {"vercel", "https://vercel.com/dashboard"},
    {"cloudflare", "https://dash.cloudflare.com"},
    {"supabase", "https://supabase.com/dashboard"},
    {"neon", "https://console.neon.tech"},
    {"railway", "https://railway.com/dashboard"},
    {"fly", "https://fly.io/dashboard"},
    {"aws", "https://console.aws.amazon.com"},
}};

// Strict mode makes malformed text an invalid URL instead of correcting it. The size is passed
// because a string_view need not end in a null.
QUrl parsed(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

} // namespace

std::optional<std::string> dashboard(const PlatformManifest& manifest) {
    for (const auto& [id, address] : table) {
        if (id == manifest.name) {
            return std::string(address);
        }
    }
    if (manifest.docs && isWebAddress(*manifest.docs)) {
        return manifest.docs;
    }
    return std::nullopt;
}

bool isWebAddress(std::string_view text) {
    const QUrl url = parsed(text);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::string host(std::string_view address) {
    return parsed(address).host().toStdString();
}

} // namespace lirm::ToolLinks
