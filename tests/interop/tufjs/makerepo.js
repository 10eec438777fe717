// A repository written with @tufjs/models alone, in the layout korvane-pack
// writes (metadata/ with N.root.json, timestamp.json, N.snapshot.json and
// N.targets.json; targets/ with consistent names): a root of three root keys
// with a threshold of two, signed by two of them, and targets with the files
// the spec names.
//
//   node makerepo.js SPEC.json
//
// SPEC: {"repo": folder, "expires": "2030-01-01T00:00:00Z",
//        "targets": [{"path": "replies/feed.xml", "file": local file,
//                     "custom": {...} (optional), "plain": true (also under
//                     its plain name, optional)}]}
// Prints one JSON line: {"root": path of metadata/1.root.json}.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { canonicalize } = require('@tufjs/canonical-json');
const {
  Key, Metadata, MetaFile, Root, Signature, Snapshot, TargetFile, Targets, Timestamp,
} = require('@tufjs/models');

function makeKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const json = { keytype: 'ed25519', scheme: 'ed25519', keyval: { public: raw.toString('hex') } };
  const keyID = crypto.createHash('sha256').update(canonicalize(json)).digest('hex');
  const key = new Key({ keyID, keyType: 'ed25519', scheme: 'ed25519', keyVal: { public: raw.toString('hex') } });
  const signer = (bytes) => new Signature({ keyID, sig: crypto.sign(null, bytes, privateKey).toString('hex') });
  return { key, signer };
}

function write(file, metadata) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const text = JSON.stringify(metadata.toJSON(), null, 1);
  fs.writeFileSync(file, text);
  return Buffer.from(text);
}

function metaFileOf(version, bytes) {
  return new MetaFile({
    version,
    length: bytes.length,
    hashes: { sha256: crypto.createHash('sha256').update(bytes).digest('hex') },
  });
}

function main() {
  const spec = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const metadataDir = path.join(spec.repo, 'metadata');
  const targetsDir = path.join(spec.repo, 'targets');
  const expires = spec.expires;

  const rootKeys = [makeKey(), makeKey(), makeKey()];
  const targetsKey = makeKey();
  const snapshotKey = makeKey();
  const timestampKey = makeKey();

  const root = new Root({ expires, version: 1, consistentSnapshot: true });
  for (const k of rootKeys) root.addKey(k.key, 'root');
  root.roles.root.threshold = 2;
  root.addKey(targetsKey.key, 'targets');
  root.addKey(snapshotKey.key, 'snapshot');
  root.addKey(timestampKey.key, 'timestamp');
  const rootMetadata = new Metadata(root);
  rootMetadata.sign(rootKeys[0].signer);
  rootMetadata.sign(rootKeys[2].signer);
  const rootFile = path.join(metadataDir, '1.root.json');
  write(rootFile, rootMetadata);

  const targets = new Targets({ expires, version: 1 });
  for (const entry of spec.targets) {
    const bytes = fs.readFileSync(entry.file);
    const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
    const sha512 = crypto.createHash('sha512').update(bytes).digest('hex');
    const unrecognizedFields = entry.custom ? { custom: entry.custom } : undefined;
    targets.addTarget(new TargetFile({
      length: bytes.length, path: entry.path, hashes: { sha256, sha512 }, unrecognizedFields,
    }));
    const { dir, base } = path.posix.parse(entry.path);
    const stored = path.join(targetsDir, dir, `${sha256}.${base}`);
    fs.mkdirSync(path.dirname(stored), { recursive: true });
    fs.writeFileSync(stored, bytes);
    if (entry.plain) fs.writeFileSync(path.join(targetsDir, entry.path), bytes);
  }
  const targetsMetadata = new Metadata(targets);
  targetsMetadata.sign(targetsKey.signer);
  const targetsBytes = write(path.join(metadataDir, '1.targets.json'), targetsMetadata);

  const snapshot = new Snapshot({ expires, version: 1, meta: { 'targets.json': metaFileOf(1, targetsBytes) } });
  const snapshotMetadata = new Metadata(snapshot);
  snapshotMetadata.sign(snapshotKey.signer);
  const snapshotBytes = write(path.join(metadataDir, '1.snapshot.json'), snapshotMetadata);

  const timestamp = new Timestamp({ expires, version: 1, snapshotMeta: metaFileOf(1, snapshotBytes) });
  const timestampMetadata = new Metadata(timestamp);
  timestampMetadata.sign(timestampKey.signer);
  write(path.join(metadataDir, 'timestamp.json'), timestampMetadata);

  console.log(JSON.stringify({ root: rootFile }));
}

main();
