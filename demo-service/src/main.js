'use strict';
// Starts the demo service in the foreground. Settings come from the environment:
//   VLQ_DEMO_PORT (8787), VLQ_DEMO_STREAM_PORT (8020), VLQ_DEMO_DATA_DIR (demo-service/data),
//   VLQ_DEMO_STATE_DIR (<data>/state), VLQ_DEMO_SEED, VLQ_DEMO_ACCESS_TTL, VLQ_DEMO_TRACK_URL_TTL.
const { createService } = require('./server');

createService().then((svc) => {
  console.log(`[demo] ready: API base ${svc.apiBase}, static host and site http://127.0.0.1:${svc.port}, live stream ${svc.streamUrl}`);
  const stop = () => { svc.close().then(() => process.exit(0)); };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}).catch((e) => {
  console.error(`[demo] could not start: ${e.message}`);
  process.exit(1);
});
