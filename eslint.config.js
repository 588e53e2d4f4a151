'use strict';
// Lint of the page and overlay scripts: classic scripts that share one global scope per page, so
// each file states what it reads from the others (`/* global … */`) and what it publishes
// (`/* exported … */`), and these rules hold it to that. Run by scripts/test as
// `npx eslint web overlay`.
const globals = require('globals');

module.exports = [
  {
    files: ['web/**/*.js', 'overlay/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      // Top-level names are the page's shared globals, read and written across files: whether a
      // `/* global */` name is still used is checked by tests/web/scripts/order.test.js.
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
      'no-redeclare': 'error',
      'no-implicit-globals': 'error',
    },
  },
];
