/*
 * Pins down a trust decision as tied to one file path plus one content hash: change either and the
 * state falls back to unknown. Paths are compared after normalizing, so differently spelled ones
 * share an entry. Every recorded change passes through the hook given to configure, and a hook
 * that throws leaves the state as it was. The last test takes the whole record through JSON text
 * and back.
 */
#include "LirmCore/Resolve/FolderTrust.hpp"

#include "LirmCore/Support/Error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lirm;

namespace {

const std::string file = "/w/p/.lirm.toml";
const std::string sha = FolderTrust::contentHash("[accounts]\ngh = \"work\"\n");

TEST(FolderTrust, ContentHashIsTheFullSHA256) {
    EXPECT_EQ(FolderTrust::contentHash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FolderTrust::contentHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FolderTrust, DecisionsHoldForOneContentAndOnePath) {
    FolderTrust trust;
    EXPECT_EQ(trust.state(file, sha), FileTrust::unknown);
    trust.refuse(file, sha);
    EXPECT_EQ(trust.state(file, sha), FileTrust::refused);
    EXPECT_EQ(trust.state(file, FolderTrust::contentHash("other")), FileTrust::unknown);

    // Another spelling of the same path is the same file; trusting lifts the refusal.
    trust.trust("/w/./p//.lirm.toml", sha);
    EXPECT_EQ(trust.state(file, sha), FileTrust::trusted);
    EXPECT_EQ(trust.state("/w/q/.lirm.toml", sha), FileTrust::unknown);
    // The earlier refusal has to leave the record too, not merely be outranked by the newer trust
    // entry.
    EXPECT_TRUE(trust.record().refused.empty());
    // Without a hash nothing matches.
    EXPECT_EQ(trust.state(file, ""), FileTrust::unknown);
}

TEST(FolderTrust, TheHookComesFirstAndAFailureChangesNothing) {
    FolderTrust trust;
    std::vector<FolderTrustRecord> persisted;
    bool fail = true;
    trust.configure({}, [&](const FolderTrustRecord& record) {
        if (fail) {
            throw Error("store is read-only");
        }
        persisted.push_back(record);
    });
    EXPECT_THROW(trust.trust(file, sha), Error);
    EXPECT_EQ(trust.state(file, sha), FileTrust::unknown);

    fail = false;
    const FolderConfig config(true, {{"gh", "work"}}, {}, {}, std::nullopt);
    trust.trust(file, sha);
    trust.noteImported("/w/p/", sha, config);
    // One write for trust and one for noteImported; the attempt that threw pushed nothing.
    ASSERT_EQ(persisted.size(), 2u);
    EXPECT_EQ(persisted.back(), trust.record());
    // Noted as "/w/p/" and found as "/w/p", so a trailing slash makes no difference to the key.
    EXPECT_EQ(trust.imported("/w/p"), (ImportedFile{sha, config}));
    trust.forgetImported("/w/p");
    EXPECT_EQ(trust.imported("/w/p"), std::nullopt);
    trust.forgetImported("/w/p"); // nothing to forget: no store write
    // The third write is the first forgetImported.
    EXPECT_EQ(persisted.size(), 3u);
}

TEST(FolderTrust, RecordReadsBackFromItsJSON) {
    FolderTrustRecord record;
    record.trusted[file] = sha;
    record.refused["/x/.lirm.toml"] = FolderTrust::contentHash("x");
    record.imported.emplace(
        "/w/p", ImportedFile{sha, FolderConfig(false, {{"gh", "work"}}, {"team"}, {}, std::nullopt)});
    EXPECT_EQ(FolderTrustRecord::fromJSON(Json::parse(record.toJSON().dump())), record);
    EXPECT_EQ(FolderTrustRecord::fromJSON(Json::object()), FolderTrustRecord{});
    EXPECT_THROW(FolderTrustRecord::fromJSON(Json::array()), JSONError);
    // An imported entry with a hash but no config is rejected, not read as an empty config.
    EXPECT_THROW(FolderTrustRecord::fromJSON(Json{{"imported", {{"/w/p", {{"sha256", sha}}}}}}), JSONError);
}

} // namespace
