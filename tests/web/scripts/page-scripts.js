'use strict';
// Reads the page's classic scripts the way the browser shares them: the script order of
// web/index.html, and for each script the names it defines at top level, the names its
// `/* global */` and `/* exported */` comments state, and the outside names it reads while it
// loads (top-level code, functions invoked on the spot, and the bodies of page functions that
// such code names). Parsing and scope analysis come from ESLint's own parser.
const fs = require('node:fs');
const path = require('node:path');
const { Linter } = require('eslint');
const globals = require('globals');

const ROOT = path.join(__dirname, '../../..');
const WEB = path.join(ROOT, 'web');

// The `<script src>` names of the page, in document order.
function pageScriptOrder(html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8')) {
  const withoutComments = html.replace(/<!--[\s\S]*?-->/g, '');
  return [...withoutComments.matchAll(/<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'][^>]*>/gi)].map((m) => m[1]);
}

// The text of a page script as the build embeds it: a file `<name>.in` is configured first
// (its @SETTINGS@ become plain text here).
function scriptSource(name) {
  const file = path.join(WEB, name);
  if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8');
  if (fs.existsSync(file + '.in')) return fs.readFileSync(file + '.in', 'utf8').replace(/@[A-Z0-9_]+@/g, 'x');
  return null;
}

function commentNames(source, keyword) {
  const names = new Set();
  for (const m of source.matchAll(new RegExp(String.raw`/\*\s*${keyword}\s([\s\S]*?)\*/`, 'g'))) {
    for (const part of m[1].split(',')) {
      const name = part.trim().split(':')[0].trim();
      if (name) names.add(name);
    }
  }
  return names;
}

const isFunctionNode = (n) => n && /^(FunctionDeclaration|FunctionExpression|ArrowFunctionExpression)$/.test(n.type);

// A function expression called where it stands: `(function () { … })()`, `(() => …)()`.
const isInvokedOnSpot = (fn) => fn.parent && fn.parent.type === 'CallExpression' && fn.parent.callee === fn;

// Analyses one script: { defined, declaredGlobals, exported, loadTime, functions, typeofNames,
// used }.
// `loadTime` maps each global name read while the script loads to the first line that reads it;
// `functions` maps each top-level function to the global names its body reads outside nested
// functions (for following calls made at load). Reads under `typeof` never throw and are left
// out of both; `typeofNames` holds them. `used` holds every global name the script reads or writes.
function analyseScript(source, filename) {
  const result = {
    defined: new Set(),
    declaredGlobals: commentNames(source, 'global'),
    exported: commentNames(source, 'exported'),
    loadTime: new Map(),
    functions: new Map(),
    typeofNames: new Set(),
    used: new Set(),
  };
  const linter = new Linter();
  const rule = {
    create(context) {
      return {
        'Program:exit'(program) {
          const scope = context.sourceCode.getScope(program);
          for (const v of scope.variables) {
            if (v.defs.length) result.defined.add(v.name);
          }
          const topFunctions = new Map();
          for (const stmt of program.body) {
            if (stmt.type === 'FunctionDeclaration' && stmt.id) topFunctions.set(stmt, stmt.id.name);
          }
          // References to names of the shared global scope: outside names, comment-declared
          // names and this script's own top-level names (followed when they are functions).
          const shared = (ref) => !ref.resolved || ref.resolved.scope.type === 'global';
          const all = [];
          const walk = (s) => { all.push(...s.references); s.childScopes.forEach(walk); };
          walk(scope);
          for (const ref of all) {
            if (!shared(ref)) continue;
            const name = ref.identifier.name;
            result.used.add(name);
            const parent = ref.identifier.parent;
            if (parent && parent.type === 'UnaryExpression' && parent.operator === 'typeof') {
              result.typeofNames.add(name);
              continue;  // `typeof name` never throws
            }
            // The nearest function body around the reference that is not invoked on the spot.
            let s = ref.from;
            while (s && s.type !== 'global' && !(isFunctionNode(s.block) && !isInvokedOnSpot(s.block))) s = s.upper;
            const line = ref.identifier.loc.start.line;
            if (!s || s.type === 'global') {
              if (!result.loadTime.has(name)) result.loadTime.set(name, line);
            } else if (topFunctions.has(s.block)) {
              const fname = topFunctions.get(s.block);
              if (!result.functions.has(fname)) result.functions.set(fname, new Map());
              const body = result.functions.get(fname);
              if (!body.has(name)) body.set(name, line);
            }
          }
          for (const name of topFunctions.values()) {
            if (!result.functions.has(name)) result.functions.set(name, new Map());
          }
        },
      };
    },
  };
  const messages = linter.verify(source, [{
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser } },
    plugins: { page: { rules: { scan: rule } } },
    rules: { 'page/scan': 'error' },
  }], { filename });
  const fatal = messages.find((m) => m.fatal);
  if (fatal) throw new Error(`${filename}:${fatal.line}: ${fatal.message}`);
  return result;
}

// Every global name that script `index` reads while it loads: its own load-time reads, and the
// reads of every page function (of any script) that load-time code names, followed through.
// Gives a Map name -> { script, line } (the script whose code holds the read).
function loadTimeReads(scripts, index) {
  const owner = new Map();  // function name -> script
  for (const s of scripts.slice(0, index + 1)) for (const fn of s.functions.keys()) owner.set(fn, s);
  const reads = new Map();
  const pending = [];
  const add = (script, name, line) => {
    if (!reads.has(name)) reads.set(name, { script, line });
    pending.push(name);
  };
  const self = scripts[index];
  for (const [name, line] of self.loadTime) add(self, name, line);
  const seen = new Set();
  while (pending.length) {
    const name = pending.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    const script = self.functions.has(name) ? self : owner.get(name);
    if (!script) continue;
    for (const [inner, line] of script.functions.get(name)) add(script, inner, line);
  }
  return reads;
}

const BUILT_IN = new Set([...Object.keys(globals.builtin), ...Object.keys(globals.browser)]);

// Where each name is defined: its top-level declarations and the names it states it publishes.
function definers(scripts) {
  const by = new Map();
  scripts.forEach((s, i) => {
    for (const name of new Set([...s.defined, ...s.exported])) {
      if (!by.has(name)) by.set(name, []);
      by.get(name).push(i);
    }
  });
  return by;
}

// The page's load-order rule, as problems found (none when it holds): a name that a script reads
// while it loads must come from a script before it (or from itself, or from the browser); a name
// that no page script defines may be read at load only behind a `typeof` check in the same file
// (an optional feature). Names used only inside functions that run later (after the start-up in
// main.js) may come from any script of the page.
function orderProblems(scripts) {
  const problems = [];
  const by = definers(scripts);
  scripts.forEach((script, i) => {
    for (const [name, { script: holder, line }] of loadTimeReads(scripts, i)) {
      const where = `${holder.name}:${line}`;
      const defs = by.get(name) || [];
      if (defs.length) {
        if (!defs.some((j) => j <= i)) {
          problems.push(`${script.name} reads ${name} while it loads (${where}), but ${scripts[defs[0]].name} defines it later`);
        }
      } else if (!BUILT_IN.has(name) && !holder.typeofNames.has(name)) {
        problems.push(`${script.name} reads ${name} while it loads (${where}); no script before it defines it`);
      }
    }
  });
  return problems;
}

// The declared edges, as problems found: no top-level name defined by two scripts (a second `let`
// or `const` of one name stops the later script with a SyntaxError), and no `/* global */` name
// that the script no longer uses.
function edgeProblems(scripts) {
  const problems = [];
  const seen = new Map();
  for (const s of scripts) {
    for (const name of s.defined) {
      if (seen.has(name)) problems.push(`${name} is defined by both ${seen.get(name)} and ${s.name}`);
      else seen.set(name, s.name);
    }
    for (const name of s.declaredGlobals) {
      if (!s.used.has(name)) problems.push(`${s.name} declares /* global ${name} */ but does not use it`);
    }
  }
  return problems;
}

// The page's scripts in order, each analysed; `missing` lists the names with no file behind them.
function loadPageScripts() {
  const order = pageScriptOrder();
  const scripts = [];
  const missing = [];
  for (const name of order) {
    const source = scriptSource(name);
    if (source === null) {
      missing.push(name);
      continue;
    }
    scripts.push({ name, source, ...analyseScript(source, name) });
  }
  return { order, scripts, missing };
}

module.exports = {
  ROOT, WEB, pageScriptOrder, scriptSource, analyseScript, loadPageScripts, loadTimeReads, orderProblems, edgeProblems,
};
