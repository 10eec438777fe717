// A repository written with @tufjs/models alone, in the layout korvane-pack
// writes (metadata/ with N.root.json, timestamp.json, N.snapshot.json and
// N.targets.json; targets/ with consistent names): a root of three root keys
// with a threshold of two, signed by two of them, and targets with the files
// the spec names. The keys are made here, or read from korvane-pack's key
// files (an updater built with their root then takes this repository).
//
//   node makerepo.js SPEC.json
//
// SPEC: {"repo": folder, "expires": "2030-01-01T00:00:00Z",
//        "keys": folder with root1.key, root2.key, root3.key, targets.key,
//                snapshot.key and timestamp.key (optional),
//        "roots": the number of root versions, each signed by root keys 1
//                 and 3 (optional, default 1),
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

// A key pair made here, or the one of a korvane-pack key file: its heading
// line, then the base64 of libsodium's secret key (the 32-byte seed and the
// public key).
function makeKey(keyFile) {
  let publicKey;
  let privateKey;
  if (keyFile) {
    const secret = Buffer.from(fs.readFileSync(keyFile, 'utf8').split('\n')[1], 'base64');
    const pkcs8 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), secret.subarray(0, 32)]);
    privateKey = crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
    publicKey = crypto.createPublicKey(privateKey);
  } else {
    ({ publicKey, privateKey } = crypto.generateKeyPairSync('ed25519'));
  }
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

  const keyFile = (name) => (spec.keys ? path.join(spec.keys, `${name}.key`) : undefined);
  const rootKeys = ['root1', 'root2', 'root3'].map((name) => makeKey(keyFile(name)));
  const targetsKey = makeKey(keyFile('targets'));
  const snapshotKey = makeKey(keyFile('snapshot'));
  const timestampKey = makeKey(keyFile('timestamp'));

  for (let version = 1; version <= (spec.roots || 1); version++) {
    const root = new Root({ expires, version, consistentSnapshot: true });
    for (const k of rootKeys) root.addKey(k.key, 'root');
    root.roles.root.threshold = 2;
    root.addKey(targetsKey.key, 'targets');
    root.addKey(snapshotKey.key, 'snapshot');
    root.addKey(timestampKey.key, 'timestamp');
    const rootMetadata = new Metadata(root);
    rootMetadata.sign(rootKeys[0].signer);
    rootMetadata.sign(rootKeys[2].signer);
    write(path.join(metadataDir, `${version}.root.json`), rootMetadata);
  }
  const rootFile = path.join(metadataDir, '1.root.json');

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
