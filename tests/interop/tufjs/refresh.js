// tuf-js's Updater, as npm's own signature checks use it, against a
// repository served over HTTP: refreshes the metadata from the trusted root in
// metadataDir/root.json and downloads the named targets.
//
//   node refresh.js SPEC.json
//
// SPEC: {"metadataDir", "metadataBaseUrl", "targetBaseUrl", "targetDir",
//        "download": [target path, ...]}
// Prints one JSON line: {"ok": true, "downloaded": {path: {"file", "sha256"}}}
// or {"ok": false, "error": "..."}; exits 0 either way (1 on a usage error).
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const { Updater } = require('tuf-js');

async function main() {
  if (process.argv.length !== 3) {
    console.error('usage: node refresh.js SPEC.json');
    process.exit(1);
  }
  const spec = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const updater = new Updater({
    metadataDir: spec.metadataDir,
    metadataBaseUrl: spec.metadataBaseUrl,
    targetBaseUrl: spec.targetBaseUrl,
    targetDir: spec.targetDir,
    config: { fetchRetries: 0 },
  });
  const downloaded = {};
  try {
    await updater.refresh();
    for (const path of spec.download || []) {
      const info = await updater.getTargetInfo(path);
      if (!info) throw new Error(`no target ${path}`);
      const file = await updater.downloadTarget(info);
      const sha256 = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
      downloaded[path] = { file, sha256 };
    }
  } catch (error) {
    console.log(JSON.stringify({ ok: false, error: `${error.name}: ${error.message}` }));
    return;
  }
  console.log(JSON.stringify({ ok: true, downloaded }));
}

main();
