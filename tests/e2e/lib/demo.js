'use strict';
// The demo service for the end-to-end tests: a private data and state folder, short
// tracks (so that advances and crossfades come within seconds), the API on the port the build
// points at, the live stream on a free port unless one is given, and no pictures unless asked
// ("images" as the fifth argument; drawing them takes a while). Prints the service's ready line.
const path = require('node:path');
const { createService } = require(path.join(process.env.VLQ_SOURCE_DIR || process.cwd(), 'demo-service/src/server'));

const [dataDir, port, trackSeconds, streamPort = '0', pictures = ''] = process.argv.slice(2);
createService({
  dataDir,
  stateDir: path.join(dataDir, 'state'),
  port: Number(port),
  streamPort: Number(streamPort),
  trackSeconds: Number(trackSeconds),
  images: pictures === 'images',
  log: () => {},
}).then((svc) => {
  console.log(`[demo] ready: API base ${svc.apiBase}`);
  const stop = () => { svc.close().then(() => process.exit(0)); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}).catch((e) => {
  console.error(`[demo] could not start: ${e.message}`);
  process.exit(1);
});
