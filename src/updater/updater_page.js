/* The updater's page side: window.__VLQ__.updater ({check, Update}), composed into the bridge object before it is frozen. */
// This file is one function expression: the bridge calls it with its core
// ({invoke, registerCallback, unregisterCallback, channelReference}) and adds the members it
// answers to __VLQ__.
(function (core) {
  'use strict';

  // A back-end resource held by number; closing it drops it from the window's table.
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }

    close() {
      return core.invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  // A download's event channel. Deliveries may arrive in any order; they reach the handler in
  // index order, and the callback is unregistered once every message up to the end has gone.
  class Channel {
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this.nextIndex = 0;
      this.early = new Map();
      this.endIndex = undefined;
      this.id = core.registerCallback((delivery) => this.deliver(delivery));
    }

    deliver(delivery) {
      if (!delivery || typeof delivery.index !== 'number') return;
      if (delivery.end) {
        if (delivery.index === this.nextIndex) this.finish();
        else this.endIndex = delivery.index;
        return;
      }
      if (delivery.index !== this.nextIndex) {
        this.early.set(delivery.index, delivery.message);
        return;
      }
      this.handOver(delivery.message);
      while (this.early.has(this.nextIndex)) {
        const message = this.early.get(this.nextIndex);
        this.early.delete(this.nextIndex);
        this.handOver(message);
      }
      if (this.endIndex !== undefined && this.nextIndex === this.endIndex) this.finish();
    }

    handOver(message) {
      this.nextIndex += 1;
      try {
        this.onmessage(message);
      } catch (e) {
        console.error(e);
      }
    }

    finish() {
      core.unregisterCallback(this.id);
      this.early.clear();
    }

    toJSON() {
      return core.channelReference(this.id);
    }
  }

  // Replaces options.headers, in the caller's own object, by the [name, value] pairs of a
  // Headers object made from it (lower-case names, sorted, values of one name joined).
  function normaliseHeaders(options) {
    if (options && options.headers !== undefined && options.headers !== null) {
      options.headers = Array.from(new Headers(options.headers));
    }
  }

  class Update extends Resource {
    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
      this.downloadedBytes = undefined;
    }

    async download(onEvent, options) {
      normaliseHeaders(options);
      const channel = new Channel(onEvent);
      const rid = await core.invoke('plugin:updater|download', Object.assign({ onEvent: channel, rid: this.rid }, options));
      // Only the newest package is kept: the bytes of an earlier download are released.
      const previous = this.downloadedBytes;
      this.downloadedBytes = new Resource(rid);
      if (previous) previous.close().catch(function () {});
    }

    async downloadAndInstall(onEvent, options) {
      normaliseHeaders(options);
      const channel = new Channel(onEvent);
      await core.invoke('plugin:updater|download_and_install', Object.assign({ onEvent: channel, rid: this.rid }, options));
    }

    async install() {
      if (!this.downloadedBytes) throw 'Update.install called before Update.download';
      await core.invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid });
      this.downloadedBytes = undefined;
    }

    async close() {
      if (this.downloadedBytes) {
        await this.downloadedBytes.close();
        this.downloadedBytes = undefined;
      }
      await super.close();
    }
  }

  async function check(options) {
    normaliseHeaders(options);
    const metadata = await core.invoke('plugin:updater|check', Object.assign({}, options));
    return metadata ? new Update(metadata) : null;
  }

  return { updater: Object.freeze({ check: check, Update: Update }) };
})
