#include "metadatawriter.h"
#include "repositorysimulator.h"
#include "trustrefresh.h"

#include <QtTest>

#include <functional>
#include <memory>

using trust::JsonValue;
using trust::Role;
using trust::TrustFailure;

// A repository, the updater's stored trust, and the refresh between them.
struct Scene
{
    std::unique_ptr<RepositorySimulator> repository;
    MemoryMetadataStore store;
    trust::TrustError error;
    std::unique_ptr<trust::TrustRefresh> refresh;
    int rootsTaken = 0;
    // The time of the refreshes.
    int64_t clock = RepositorySimulator::now();

    // Refreshes from the repository's first root, as a build made with it.
    bool refreshNow()
    {
        error = trust::TrustError();
        refresh = std::make_unique<trust::TrustRefresh>(repository->initialRoot(), store);
        const bool ok = refresh->refresh(clock, *repository, &error);
        rootsTaken = refresh->rootsTaken();
        return ok;
    }
    const trust::TrustedMetadataSet& trusted() const { return *refresh->trusted(); }
};

// What the attacker does before the refresh under test (and what it lets the
// updater accept first).
using Attack = std::function<void(Scene&)>;
Q_DECLARE_METATYPE(Attack)
Q_DECLARE_METATYPE(TrustFailure)
Q_DECLARE_METATYPE(Role)

namespace {

constexpr int64_t kDay = 86400;

// A file's "signed" object, changed and signed again by the given keys.
std::string resigned(const std::string& file, const std::function<void(JsonValue&)>& change,
    const std::vector<const PackageSigningKey*>& keys)
{
    JsonValue document;
    std::string error;
    if (!trust::parseStrictJson(file, &document, &error))
        qFatal("not JSON: %s", error.c_str());
    JsonValue content = *document.find("signed");
    change(content);
    return metadatawriter::signedFile(content, keys);
}

// The updater has refreshed once against the repository as it stands.
void acceptedOnce(Scene& s)
{
    if (!s.refreshNow())
        qFatal("the first refresh failed: %s", s.error.text().c_str());
}

// A second release: a new target, published through targets, snapshot and timestamp.
void secondRelease(Scene& s)
{
    s.repository->addTarget("packages/second.fzip", "second release");
    s.repository->publish();
}

const PackageSigningKey* key(Scene& s, Role role, int index = 0)
{
    return s.repository->roleKeys[role].at(size_t(index));
}

} // namespace

// Every attack on the trust metadata that the updater must refuse, as a
// table of repository states (python-tuf's RepositorySimulator, in process):
// the publisher's repository, what the attacker made of it, and the refusal
// the refresh must end with (its kind and the role it names). Rows whose
// refusal is None must go through; the last column checks what was trusted.
class TestTrustRefresh : public QObject
{
    Q_OBJECT

private slots:
    void attacks_data()
    {
        QTest::addColumn<int>("rootKeys"); // of version 1; threshold 2 when 3
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<TrustFailure>("failure");
        QTest::addColumn<Role>("role");
        QTest::addColumn<Attack>("afterwards"); // checks on the scene once refreshed

        const Attack none = [](Scene&) {};

        // The timestamp and snapshot keys (the online keys) are stolen.
        QTest::newRow("forged targets signed with the stolen online keys")
            << 1
            << Attack([](Scene& s) {
                   acceptedOnce(s);
                   s.repository->addTarget("packages/evil.fzip", "evil");
                   s.repository->signers[Role::Targets] = {key(s, Role::Snapshot), key(s, Role::Timestamp)};
                   s.repository->publish();
               })
            << TrustFailure::Unsigned << Role::Targets << none;
        QTest::newRow("old targets kept fresh past their own expiry")
            << 1
            << Attack([](Scene& s) {
                   s.repository->expires[Role::Targets] = RepositorySimulator::now() + kDay;
                   s.repository->publish();
                   acceptedOnce(s);
                   // Ten days on, the attacker keeps signing new snapshots and
                   // timestamps over the same targets.
                   s.repository->expires[Role::Snapshot] = RepositorySimulator::now() + 20 * kDay;
                   s.repository->expires[Role::Timestamp] = RepositorySimulator::now() + 20 * kDay;
                   s.repository->publishSnapshot();
                   s.repository->publishTimestamp();
                   s.clock += 10 * kDay;
               })
            << TrustFailure::Expired << Role::Targets << none;

        // A targets key is stolen, the online keys are not.
        QTest::newRow("targets re-signed with the stolen targets key under the listed version")
            << 1
            << Attack([](Scene& s) {
                   std::string& file = s.repository->files["1.targets.json"];
                   file = resigned(file,
                       [](JsonValue& content) {
                           trust::JsonValue target = metadatawriter::targetFileJson(
                               4, trust::sha256Hex("evil"), trust::sha512Hex("evil"), {});
                           JsonValue targets = *content.find("targets");
                           targets.set("packages/evil.fzip", target);
                           content.set("targets", targets);
                       },
                       {key(s, Role::Targets)});
               })
            // Longer than the snapshot lists it: cut off as it arrives.
            << TrustFailure::TooLarge << Role::Targets << none;
        QTest::newRow("targets changed under the listed version, of the listed length")
            << 1
            << Attack([](Scene& s) {
                   std::string& file = s.repository->files["1.targets.json"];
                   const size_t at = file.find("\"sig\": \"") + 8;
                   file[at] = file[at] == '0' ? '1' : '0';
               })
            << TrustFailure::Mismatch << Role::Targets << none;
        QTest::newRow("targets of a newer release that no snapshot lists")
            << 1
            << Attack([](Scene& s) {
                   s.repository->addTarget("packages/evil.fzip", "evil");
                   s.repository->publishTargets();
               })
            << TrustFailure::None << Role::Targets << Attack([](Scene& s) {
                   QCOMPARE(s.trusted().targets()->content.version, int64_t(1));
                   QVERIFY(!s.trusted().targets()->content.targets.count("packages/evil.fzip"));
               });
        QTest::newRow("this release's timestamp with the last release's snapshot")
            << 1
            << Attack([](Scene& s) {
                   const std::string old = s.repository->files["1.snapshot.json"];
                   secondRelease(s);
                   s.repository->files["2.snapshot.json"] = old;
               })
            << TrustFailure::Mismatch << Role::Snapshot << none;
        QTest::newRow("this release's snapshot with the last release's targets")
            << 1
            << Attack([](Scene& s) {
                   const std::string old = s.repository->files["1.targets.json"];
                   secondRelease(s);
                   s.repository->files["2.targets.json"] = old;
               })
            << TrustFailure::Mismatch << Role::Targets << none;

        // One root key of a 2-of-3 root is stolen.
        QTest::newRow("a root signed by one stolen root key")
            << 3
            << Attack([](Scene& s) {
                   s.repository->roleKeys[Role::Timestamp] = {&s.repository->newKey()};
                   s.repository->files["2.root.json"]
                       = s.repository->signedFile(s.repository->rootContent(2), {key(s, Role::Root, 0)});
               })
            << TrustFailure::Unsigned << Role::Root << none;
        QTest::newRow("a root signed twice by one stolen root key under two keyids")
            << 3
            << Attack([](Scene& s) {
                   const PackageSigningKey* stolen = key(s, Role::Root, 0);
                   // The same public key once more, made to look like another
                   // key by a member that changes its keyid.
                   JsonValue twin = trust::ed25519KeyJson(metadatawriter::publicKeyOf(*stolen));
                   JsonValue algorithms = JsonValue::array();
                   algorithms.append(JsonValue::string("sha256"));
                   twin.set("keyid_hash_algorithms", algorithms);
                   const std::string twinId = trust::keyIdOf(twin);
                   JsonValue content = s.repository->rootContent(2);
                   JsonValue keys = *content.find("keys");
                   keys.set(twinId, twin);
                   content.set("keys", keys);
                   JsonValue roles = *content.find("roles");
                   JsonValue rootRole = *roles.find("root");
                   JsonValue ids = JsonValue::array();
                   ids.append(JsonValue::string(metadatawriter::keyIdOf(metadatawriter::publicKeyOf(*stolen))));
                   ids.append(JsonValue::string(twinId));
                   rootRole.set("keyids", ids);
                   rootRole.set("threshold", JsonValue::integer(2));
                   roles.set("root", rootRole);
                   content.set("roles", roles);
                   // Signed by the stolen key, then the same signature again under the twin's keyid.
                   JsonValue file;
                   std::string error;
                   trust::parseStrictJson(s.repository->signedFile(content, {stolen}), &file, &error);
                   JsonValue signatures = *file.find("signatures");
                   JsonValue second = signatures.items().front();
                   second.set("keyid", JsonValue::string(twinId));
                   signatures.append(second);
                   file.set("signatures", signatures);
                   s.repository->files["2.root.json"] = trust::prettyJson(file);
                   // The root counts that key once by its own rules too.
                   trust::RootMetadata parsed;
                   QVERIFY(trust::parseRoot(s.repository->files["2.root.json"], &parsed, nullptr));
                   QCOMPARE(trust::countValidSignatures(
                                parsed.content, Role::Root, parsed.signedCanonical, parsed.signatures),
                       size_t(1));
               })
            << TrustFailure::Unsigned << Role::Root << none;
        QTest::newRow("a root that lowers its own threshold to the stolen key")
            << 3
            << Attack([](Scene& s) {
                   s.repository->thresholds[Role::Root] = 1;
                   s.repository->files["2.root.json"]
                       = s.repository->signedFile(s.repository->rootContent(2), {key(s, Role::Root, 0)});
               })
            << TrustFailure::Unsigned << Role::Root << none;
        QTest::newRow("root version 3 served as version 2")
            << 1
            << Attack([](Scene& s) {
                   s.repository->files["2.root.json"]
                       = s.repository->signedFile(s.repository->rootContent(3), {key(s, Role::Root)});
               })
            << TrustFailure::WrongVersion << Role::Root << none;
        QTest::newRow("root version 1 served as version 2")
            << 1 << Attack([](Scene& s) { s.repository->files["2.root.json"] = s.repository->initialRoot(); })
            << TrustFailure::Rollback << Role::Root << none;
        QTest::newRow("a root with new root keys signed by the old ones alone")
            << 1
            << Attack([](Scene& s) {
                   const PackageSigningKey* old = key(s, Role::Root);
                   s.repository->roleKeys[Role::Root] = {&s.repository->newKey()};
                   s.repository->files["2.root.json"] = s.repository->signedFile(s.repository->rootContent(2), {old});
               })
            << TrustFailure::Unsigned << Role::Root << none;
        QTest::newRow("a timestamp signed by the key such a root would allow")
            << 3
            << Attack([](Scene& s) { s.repository->signers[Role::Timestamp] = {&s.repository->newKey()}; s.repository->publishTimestamp(); })
            << TrustFailure::Unsigned << Role::Timestamp << none;
        QTest::newRow("a root signed by two of three root keys")
            << 3
            << Attack([](Scene& s) {
                   s.repository->signers[Role::Root] = {key(s, Role::Root, 1), key(s, Role::Root, 2)};
                   s.repository->files["2.root.json"] = s.repository->signedFile(
                       s.repository->rootContent(2), {key(s, Role::Root, 1), key(s, Role::Root, 2)});
               })
            << TrustFailure::None << Role::Root
            << Attack([](Scene& s) { QCOMPARE(s.trusted().root().content.version, int64_t(2)); });

        // Rotation: root version 2 replaces the targets key T1 with T2.
        const auto rotateTargetsKey = [](Scene& s) {
            s.repository->roleKeys[Role::Targets] = {&s.repository->newKey()};
            s.repository->publishRoot();
            s.repository->publish();
        };
        QTest::newRow("the targets key rotated by root version 2")
            << 3 << Attack(rotateTargetsKey) << TrustFailure::None << Role::Targets << Attack([](Scene& s) {
                   QCOMPARE(s.trusted().root().content.version, int64_t(2));
                   QCOMPARE(s.rootsTaken, 1);
                   QCOMPARE(s.trusted().targets()->content.version, int64_t(2));
               });
        QTest::newRow("targets signed with the replaced key after the rotation")
            << 3
            << Attack([=](Scene& s) {
                   const PackageSigningKey* old = key(s, Role::Targets);
                   rotateTargetsKey(s);
                   acceptedOnce(s);
                   s.repository->signers[Role::Targets] = {old};
                   s.repository->publish();
               })
            << TrustFailure::Unsigned << Role::Targets << none;
        QTest::newRow("root version 1 served again after the rotation")
            << 3
            << Attack([=](Scene& s) {
                   const PackageSigningKey* old = key(s, Role::Targets);
                   rotateTargetsKey(s);
                   acceptedOnce(s);
                   s.repository->files.erase("2.root.json");
                   s.repository->signers[Role::Targets] = {old};
                   s.repository->publish();
               })
            << TrustFailure::Unsigned << Role::Targets
            << Attack([](Scene& s) { QCOMPARE(s.refresh->rootsTaken(), 0); });

        // Rollback and freeze.
        QTest::newRow("a timestamp older than the trusted one")
            << 1
            << Attack([](Scene& s) {
                   const std::string old = s.repository->files["timestamp.json"];
                   secondRelease(s);
                   acceptedOnce(s);
                   s.repository->files["timestamp.json"] = old;
               })
            << TrustFailure::Rollback << Role::Timestamp << none;
        QTest::newRow("the trusted timestamp again")
            << 1 << Attack(acceptedOnce) << TrustFailure::None << Role::Timestamp
            << Attack([](Scene& s) { QCOMPARE(s.trusted().timestamp()->content.version, int64_t(1)); });
        QTest::newRow("a timestamp listing an older snapshot, signed with the stolen timestamp key")
            << 1
            << Attack([](Scene& s) {
                   secondRelease(s);
                   acceptedOnce(s);
                   s.repository->files["timestamp.json"] = resigned(
                       s.repository->files["timestamp.json"],
                       [&s](JsonValue& content) {
                           content.set("version", JsonValue::integer(3));
                           JsonValue meta = JsonValue::object();
                           meta.set("snapshot.json",
                               metadatawriter::metaFileJson(1, s.repository->files["1.snapshot.json"]));
                           content.set("meta", meta);
                       },
                       {key(s, Role::Timestamp)});
               })
            << TrustFailure::Rollback << Role::Snapshot << none;
        QTest::newRow("a snapshot listing older targets, signed with the stolen online keys")
            << 1
            << Attack([](Scene& s) {
                   secondRelease(s);
                   acceptedOnce(s);
                   const std::string snapshot = resigned(
                       s.repository->files["2.snapshot.json"],
                       [&s](JsonValue& content) {
                           content.set("version", JsonValue::integer(3));
                           JsonValue meta = JsonValue::object();
                           meta.set("targets.json", metadatawriter::metaFileJson(1, s.repository->files["1.targets.json"]));
                           content.set("meta", meta);
                       },
                       {key(s, Role::Snapshot)});
                   s.repository->files["3.snapshot.json"] = snapshot;
                   s.repository->files["timestamp.json"] = resigned(
                       s.repository->files["timestamp.json"],
                       [&](JsonValue& content) {
                           content.set("version", JsonValue::integer(3));
                           JsonValue meta = JsonValue::object();
                           meta.set("snapshot.json", metadatawriter::metaFileJson(3, snapshot));
                           content.set("meta", meta);
                       },
                       {key(s, Role::Timestamp)});
               })
            << TrustFailure::Rollback << Role::Targets << none;
        QTest::newRow("an expired timestamp (freeze)")
            << 1
            << Attack([](Scene& s) {
                   s.repository->expires[Role::Timestamp] = RepositorySimulator::now() - 1;
                   s.repository->publishTimestamp();
               })
            << TrustFailure::Expired << Role::Timestamp << none;
        QTest::newRow("an expired snapshot (freeze)")
            << 1
            << Attack([](Scene& s) {
                   s.repository->expires[Role::Snapshot] = RepositorySimulator::now() - 1;
                   s.repository->publishSnapshot();
                   s.repository->publishTimestamp();
               })
            << TrustFailure::Expired << Role::Snapshot << none;
        QTest::newRow("an expired newest root")
            << 1
            << Attack([](Scene& s) {
                   s.repository->expires[Role::Root] = RepositorySimulator::now() - 1;
                   s.repository->publishRoot();
               })
            << TrustFailure::Expired << Role::Root << none;
        // A file signed to stay valid for years, to be replayed long after:
        // refused past its role's longest life (and the clock's tolerance),
        // taken up to it.
        for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets}) {
            const int64_t longest = trust::longestLifeSeconds(role) + trust::kLifeClockToleranceSeconds;
            const auto publishWithLife = [role](int64_t life) {
                return Attack([role, life](Scene& s) {
                    s.repository->expires[role] = RepositorySimulator::now() + life;
                    if (role == Role::Root)
                        s.repository->publishRoot();
                    s.repository->publish();
                });
            };
            QTest::addRow("%s valid for longer than its role may be", trust::roleName(role))
                << 1 << publishWithLife(longest + 1) << TrustFailure::LifeTooLong << role << none;
            QTest::addRow("%s valid for its role's longest life", trust::roleName(role))
                << 1 << publishWithLife(longest) << TrustFailure::None << Role::Root << none;
        }
        QTest::newRow("an expired built-in root followed by a current one")
            << 1
            << Attack([](Scene& s) {
                   for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets})
                       s.repository->expires[role] = RepositorySimulator::now() + 60 * kDay;
                   s.repository->publishRoot();
                   s.repository->publish();
                   // The build's root (30 days) expired meanwhile.
                   s.clock += 40 * kDay;
               })
            << TrustFailure::None << Role::Root
            << Attack([](Scene& s) { QCOMPARE(s.trusted().root().content.version, int64_t(2)); });
        QTest::newRow("a fast-forwarded timestamp, then its key rotated")
            << 1
            << Attack([](Scene& s) {
                   // With the stolen timestamp key, the attacker pushes the
                   // timestamp's version far ahead, and the updater takes it.
                   s.repository->files["timestamp.json"] = resigned(
                       s.repository->files["timestamp.json"],
                       [](JsonValue& content) { content.set("version", JsonValue::integer(1000)); },
                       {key(s, Role::Timestamp)});
                   acceptedOnce(s);
                   QCOMPARE(s.trusted().timestamp()->content.version, int64_t(1000));
                   // The publisher recovers: a new timestamp key in root 2.
                   s.repository->roleKeys[Role::Timestamp] = {&s.repository->newKey()};
                   s.repository->publishRoot();
                   s.repository->publish();
               })
            << TrustFailure::None << Role::Timestamp
            << Attack([](Scene& s) { QCOMPARE(s.trusted().timestamp()->content.version, int64_t(2)); });
        QTest::newRow("a fast-forwarded snapshot, then the snapshot key rotated")
            << 1
            << Attack([](Scene& s) {
                   // With the stolen snapshot key (and the timestamp machine),
                   // the attacker lists a snapshot far ahead.
                   const std::string ahead = resigned(s.repository->files["1.snapshot.json"],
                       [](JsonValue& content) { content.set("version", JsonValue::integer(1000)); },
                       {key(s, Role::Snapshot)});
                   s.repository->files["1000.snapshot.json"] = ahead;
                   s.repository->files["timestamp.json"] = resigned(
                       s.repository->files["timestamp.json"],
                       [&ahead](JsonValue& content) {
                           content.set("version", JsonValue::integer(2));
                           JsonValue meta = JsonValue::object();
                           meta.set("snapshot.json", metadatawriter::metaFileJson(1000, ahead));
                           content.set("meta", meta);
                       },
                       {key(s, Role::Timestamp)});
                   acceptedOnce(s);
                   QCOMPARE(s.trusted().snapshot()->content.version, int64_t(1000));
                   // The publisher gives the snapshot a new key in root 2 and
                   // goes on with its own versions.
                   s.repository->roleKeys[Role::Snapshot] = {&s.repository->newKey()};
                   s.repository->publishRoot();
                   s.repository->publish();
                   s.repository->publishTimestamp();
               })
            << TrustFailure::None << Role::Snapshot
            << Attack([](Scene& s) { QCOMPARE(s.trusted().snapshot()->content.version, int64_t(2)); });

        // Bounds.
        QTest::newRow("a root chain longer than the bound")
            << 1
            << Attack([](Scene& s) {
                   for (int i = 0; i < 39; ++i)
                       s.repository->publishRoot();
                   // Version 41 gives the timestamp a new key.
                   s.repository->roleKeys[Role::Timestamp] = {&s.repository->newKey()};
                   s.repository->publishRoot();
                   s.repository->publish();
               })
            << TrustFailure::Unsigned << Role::Timestamp << Attack([](Scene& s) {
                   QCOMPARE(s.rootsTaken, 32);
                   // The next run walks on to the end and takes the timestamp.
                   QVERIFY2(s.refreshNow(), s.error.text().c_str());
                   QCOMPARE(s.rootsTaken, 8);
                   QCOMPARE(s.trusted().root().content.version, int64_t(41));
               });
        QTest::newRow("an oversized timestamp")
            << 1
            << Attack([](Scene& s) { s.repository->files["timestamp.json"] += std::string(17 * 1024, ' '); })
            << TrustFailure::TooLarge << Role::Timestamp << none;
        QTest::newRow("an oversized root")
            << 1
            << Attack([](Scene& s) { s.repository->files["2.root.json"] = std::string(600 * 1024, ' '); })
            << TrustFailure::TooLarge << Role::Root << none;
        QTest::newRow("endless targets")
            << 1 << Attack([](Scene& s) { s.repository->endless.insert("1.targets.json"); }) << TrustFailure::TooLarge
            << Role::Targets << none;
        QTest::newRow("a snapshot longer than the timestamp lists")
            << 1
            << Attack([](Scene& s) { s.repository->files["1.snapshot.json"] += " "; })
            << TrustFailure::TooLarge << Role::Snapshot << none;
        QTest::newRow("no timestamp") << 1 << Attack([](Scene& s) { s.repository->files.erase("timestamp.json"); })
                                      << TrustFailure::Unavailable << Role::Timestamp << none;

        // Files that are not of their role's form.
        QTest::newRow("a root whose keyid is not its key's hash")
            << 1
            << Attack([](Scene& s) {
                   const std::string file = s.repository->publishRoot();
                   const std::string keyid = metadatawriter::keyIdOf(metadatawriter::publicKeyOf(*key(s, Role::Root)));
                   std::string changed = file;
                   for (size_t at = changed.find(keyid); at != std::string::npos; at = changed.find(keyid, at))
                       changed.replace(at, keyid.size(), std::string(64, 'a'));
                   s.repository->files["2.root.json"] = changed;
               })
            << TrustFailure::Malformed << Role::Root << none;
        QTest::newRow("targets that delegate")
            << 1
            << Attack([](Scene& s) {
                   s.repository->publishTargets([](JsonValue& content) {
                       JsonValue delegations = JsonValue::object();
                       delegations.set("keys", JsonValue::object());
                       delegations.set("roles", JsonValue::array());
                       content.set("delegations", delegations);
                   });
                   s.repository->publishSnapshot();
                   s.repository->publishTimestamp();
               })
            << TrustFailure::Malformed << Role::Targets << none;
        QTest::newRow("a timestamp that repeats a member")
            << 1
            << Attack([](Scene& s) {
                   std::string& file = s.repository->files["timestamp.json"];
                   file.insert(file.find("\"_type\""), "\"version\": 9,\n");
               })
            << TrustFailure::Malformed << Role::Timestamp << none;
        QTest::newRow("a stored timestamp that cannot be read")
            << 1
            << Attack([](Scene& s) {
                   acceptedOnce(s);
                   s.store.unusable.insert(Role::Timestamp);
               })
            << TrustFailure::NotStored << Role::Timestamp << none;
        QTest::newRow("a stored timestamp that does not verify")
            << 1
            << Attack([](Scene& s) {
                   acceptedOnce(s);
                   s.store.files[Role::Timestamp] = "{}";
               })
            << TrustFailure::None << Role::Timestamp << none;
        QTest::newRow("trusted metadata that cannot be stored")
            << 1 << Attack([](Scene& s) { s.store.refuseWrites = true; }) << TrustFailure::NotStored << Role::Timestamp
            << none;
    }

    void attacks()
    {
        QFETCH(int, rootKeys);
        QFETCH(Attack, attack);
        QFETCH(TrustFailure, failure);
        QFETCH(Role, role);
        QFETCH(Attack, afterwards);

        Scene scene;
        scene.repository = std::make_unique<RepositorySimulator>(rootKeys, rootKeys == 3 ? 2 : 1);
        attack(scene);
        if (QTest::currentTestFailed())
            return;
        const bool ok = scene.refreshNow();
        if (failure == TrustFailure::None) {
            QVERIFY2(ok, scene.error.text().c_str());
            QVERIFY(scene.refresh->trusted());
        } else {
            QVERIFY2(!ok, "the refresh went through");
            QVERIFY(!scene.refresh->trusted());
            QCOMPARE(scene.error.kind, failure);
            QCOMPARE(scene.error.role, role);
        }
        afterwards(scene);
    }

    // Each accepted file is kept, and a refresh with nothing new fetches only
    // what TUF asks for each time: the next root and the timestamp.
    void storesWhatItAccepts()
    {
        Scene scene;
        scene.repository = std::make_unique<RepositorySimulator>();
        scene.repository->publishRoot();
        QVERIFY2(scene.refreshNow(), scene.error.text().c_str());
        for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets})
            QVERIFY(scene.store.files.count(role));
        QCOMPARE(scene.store.files[Role::Root], scene.repository->files["2.root.json"]);
        scene.repository->fetched.clear();
        QVERIFY2(scene.refreshNow(), scene.error.text().c_str());
        QCOMPARE(scene.repository->fetched, (std::vector<std::string> {"3.root.json", "timestamp.json"}));
    }
};

QTEST_APPLESS_MAIN(TestTrustRefresh)
#include "tst_trustrefresh.moc"
