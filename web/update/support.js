/* Update support: the journal of the last update attempt in page storage, one attempt run
 * through the updater's page objects (download, verify, install), the user messages raw updater
 * errors map to, and the plain-text support report.
 *
 * Pure: storage and clock come in through `create`. In the page it publishes `UpdateSupport` and
 * the shared instance `vlqUpdateSupport` over the page's storage; under node it exports
 * `UpdateSupport` instead.
 */
/* global module */
(function (root) {
  'use strict';

  const JOURNAL_KEY = 'vlq_update_attempt_v1';
  const STAGES = ['downloading', 'verifying', 'installing', 'confirmed', 'not-confirmed', 'failed'];
  const NOT_STARTED = 'The expected version has not started. The installer may have been cancelled, or an older installation was opened.';
  const INTERRUPTED = 'The update was cancelled or interrupted.';

  // The user messages, first match wins. The launch rule stands before the permission rule, so a
  // refused launch reads as "could not start" whatever its system code.
  const RULES = [
    [['expected version has not started'], NOT_STARTED],
    [['signature', 'verify'], 'Update signature could not be verified.'],
    [['cancel', 'abort'], 'The update was cancelled or interrupted.'],
    [['could not start the update installer'],
      'The system could not start the update installer. The app is still open. Try again or download the installer from your account page.'],
    [['permission', 'access denied'], 'The system could not grant access to complete the update.'],
    [['network', 'fetch', 'connect', 'timeout', 'http'], 'The update service or download could not be reached.'],
    [['shim', 'unavailable'], 'The update component is unavailable. Download the installer from your account page.'],
  ];
  const CATCH_ALL = 'The update could not be completed. Try again or download the installer from your account page.';

  function cleanError(error) {
    let text = '';
    if (error && typeof error === 'object' && typeof error.message === 'string') text = error.message;
    else if (typeof error === 'string') text = error;
    else if (error !== null && error !== undefined && typeof error !== 'object') text = String(error);
    const lower = text.toLowerCase();
    for (const [patterns, message] of RULES) {
      if (patterns.some((p) => lower.includes(p))) return message;
    }
    return CATCH_ALL;
  }

  const SAFE_VERSION = /^[A-Za-z0-9.+-]{1,64}$/;
  const safeVersion = (v) => (typeof v === 'string' && SAFE_VERSION.test(v) ? v : 'unknown');
  const ISO_TIME = /^\d{4}-\d{2}-\d{2}T[\d:.]+Z$/;

  function create(storage, now) {
    const clock = typeof now === 'function' ? now : () => new Date().toISOString();
    let memory = null;
    let attempting = false;  // an attempt of this page runs (its journal stages are live)
    const listeners = [];

    // Calls `fn` with the journal after every stage change.
    function onChange(fn) {
      if (typeof fn === 'function') listeners.push(fn);
    }

    function read() {
      if (!storage) return memory;
      try {
        const raw = storage.getItem(JOURNAL_KEY);
        if (raw === null || raw === undefined) return memory;
        const value = JSON.parse(raw);
        return value && typeof value === 'object' && !Array.isArray(value) ? value : memory;
      } catch (_) {
        return memory;
      }
    }

    function stage(name, fields) {
      const next = Object.assign({}, read() || {}, fields || {}, { stage: name, changedAt: clock() });
      memory = next;
      if (storage) {
        try { storage.setItem(JOURNAL_KEY, JSON.stringify(next)); } catch (_) { /* kept in memory */ }
      }
      for (const fn of listeners.slice()) {
        try { fn(next); } catch (_) { /* a listener's failure is its own */ }
      }
      return next;
    }

    function confirm(runningVersion) {
      const j = read();
      if (!j || !j.expectedVersion || j.stage === 'confirmed') return j;
      const running = String(runningVersion);
      if (String(j.expectedVersion) === running) return stage('confirmed', { runningVersion: running, error: '' });
      if (j.stage === 'installing') return stage('not-confirmed', { runningVersion: running, error: NOT_STARTED });
      // A download or check that no attempt of this page is running any more was ended with the
      // program (or the page): it was interrupted, and never goes on by itself.
      if ((j.stage === 'downloading' || j.stage === 'verifying') && !attempting) {
        return stage('failed', { runningVersion: running, error: INTERRUPTED });
      }
      return j;
    }

    async function install(update, onProgress) {
      if (!update || typeof update.download !== 'function' || typeof update.install !== 'function') {
        throw new Error('Update component unavailable');
      }
      const progress = typeof onProgress === 'function' ? onProgress : () => {};
      attempting = true;
      stage('downloading', {
        expectedVersion: String(update.version),
        fromVersion: update.currentVersion === undefined || update.currentVersion === null ? '' : String(update.currentVersion),
        error: '',
      });
      try {
        await update.download((event) => {
          if (event && event.event === 'Finished') stage('verifying');
          progress(event);
        });
        stage('installing');
        progress({ event: 'Installing' });
        return await update.install();
      } catch (e) {
        stage('failed', { error: cleanError(e) });
        throw e;
      } finally {
        attempting = false;
      }
    }

    function report(info, channel) {
      const record = info && typeof info === 'object' ? info : {};
      confirm(record.version);
      const j = read() || {};
      const stored = typeof j.error === 'string' ? j.error : '';
      return [
        'Velquist Vuzaroz support information',
        'Running version: ' + safeVersion(record.version),
        'Build: ' + (record.build ? String(record.build) : 'unknown'),
        'Installation: ' + (record.installLocation ? String(record.installLocation) : 'unknown'),
        'Update channel: ' + (channel === 'beta' ? 'beta' : 'live'),
        'Expected update: ' + safeVersion(j.expectedVersion),
        'Last update stage: ' + (STAGES.includes(j.stage) ? j.stage : 'none'),
        'Last attempt: ' + (typeof j.changedAt === 'string' && ISO_TIME.test(j.changedAt) ? j.changedAt : 'none'),
        'Last update error: ' + (stored ? cleanError(stored) : 'none'),
      ].join('\n');
    }

    return { read, stage, confirm, install, report, onChange };
  }

  const api = Object.freeze({ create, cleanError });
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
    return;
  }
  root.UpdateSupport = api;
  let storage = null;
  try {
    storage = root.localStorage || null;
  } catch (_) {
    storage = null;
  }
  root.vlqUpdateSupport = create(storage);
})(typeof window !== 'undefined' ? window : globalThis);
