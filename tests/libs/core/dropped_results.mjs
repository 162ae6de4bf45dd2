// Finds coroutine calls whose Result is thrown away: a statement that is only
// `co_await f(...)`, where f answers an awaitable of a Result. The compiler
// warns about a plain call that drops a Result, but not about one dropped
// behind co_await, so the build's sources are read for these here.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const SOURCE = /\.(h|hpp|cpp|cc)$/;

// Blanks comments and the insides of string and character literals, keeping
// every offset and line break, so what is left is code only.
export function codeOnly(text) {
  let out = '';
  for (let i = 0; i < text.length; ) {
    const two = text.slice(i, i + 2);
    if (two === '//') {
      while (i < text.length && text[i] !== '\n') (out += ' '), i++;
    } else if (two === '/*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      for (; i < stop; i++) out += text[i] === '\n' ? '\n' : ' ';
    } else if (text.startsWith('R"', i)) {
      const open = text.indexOf('(', i);
      const close = text.indexOf(`)${text.slice(i + 2, open)}"`, open);
      const stop = close < 0 ? text.length : close + open - i + 1;
      for (; i < stop; i++) out += text[i] === '\n' ? '\n' : ' ';
      out += '""';
    } else if (text[i] === '"' || (text[i] === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ''))) {
      const quote = text[i];
      out += quote;
      for (i++; i < text.length && text[i] !== quote && text[i] !== '\n'; i++) {
        if (text[i] === '\\') (out += ' '), i++;
        out += ' ';
      }
      out += quote;
      i++;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The offset just past the `>` that closes the `<` at `open`.
function pastAngles(code, open) {
  let depth = 0;
  for (let i = open; i < code.length; i++) {
    if (code[i] === '<') depth++;
    else if (code[i] === '>' && --depth === 0) return i + 1;
    else if (code[i] === ';' || code[i] === '{') return -1;
  }
  return -1;
}

// The house's result types: Result (core/result.h) and every alias of it
// (db::ApiResult, zulip::ZulipResult), an alias of an alias included.
export function resultTypes(codes) {
  const types = new Set(['Result']);
  for (let grown = true; grown; ) {
    grown = false;
    const named = new RegExp(`\\busing\\s+(\\w+)\\s*=\\s*(?:[\\w:]*::)?(?:${[...types].join('|')})\\s*<`, 'g');
    for (const code of codes) {
      for (const m of code.matchAll(named)) {
        if (!types.has(m[1])) (types.add(m[1]), (grown = true));
      }
    }
  }
  return types;
}

const resultTest = (types) => new RegExp(`^\\s*(?:[\\w:]*::)?(?:${[...types].join('|')})\\s*<`);

// Names of the functions declared to answer an awaitable of a Result, in
// declarations and definitions alike (`awaitable<Result<T>> Store::put(`),
// directly or through an alias (`using Answer = awaitable<Result<Json>>`).
export function resultCoroutines(codes, { others = false, types = resultTypes(codes) } = {}) {
  const isResult = (inner) => resultTest(types).test(inner);
  const aliases = new Set();
  for (const code of codes) {
    for (const m of code.matchAll(/\busing\s+(\w+)\s*=\s*[\w:]*awaitable\s*</g)) {
      const open = m.index + m[0].length - 1;
      const end = pastAngles(code, open);
      if (end > 0 && isResult(code.slice(open + 1, end - 1))) aliases.add(m[1]);
    }
  }
  const names = new Set();
  const declared = /\s*(?:[\w]+::)*(~?\w+)\s*\(/y;
  for (const code of codes) {
    for (const m of code.matchAll(/\bawaitable\s*</g)) {
      const open = m.index + m[0].length - 1;
      const end = pastAngles(code, open);
      if (end < 0 || isResult(code.slice(open + 1, end - 1)) === others) continue;
      declared.lastIndex = end;
      const name = declared.exec(code);
      if (name) names.add(name[1]);
    }
    for (const alias of others ? [] : aliases) {
      for (const m of code.matchAll(new RegExp(`\\b${alias}\\s+(?:\\w+::)*(\\w+)\\s*\\(`, 'g'))) names.add(m[1]);
    }
  }
  return names;
}

// The statements of a piece of code that stand alone (split at `;`, `{` and
// `}` outside parentheses), each with the offset it starts at.
function statements(code) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < code.length; i++) {
    const c = code[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth = Math.max(0, depth - 1);
    else if (depth === 0 && (c === ';' || c === '{' || c === '}')) {
      if (c === ';') out.push({ text: code.slice(start, i), at: start });
      start = i + 1;
    }
  }
  return out;
}

// The function a call expression finally calls: in `a->b()->put(x)` it is
// `put`, the last call at the outermost level, template arguments skipped.
function lastCallee(expression) {
  let depth = 0;
  let callee = null;
  for (let i = 0; i < expression.length; i++) {
    const c = expression[i];
    if (c === '(') {
      if (depth === 0) {
        let j = i;
        if (expression[j - 1] === '>') {
          let angles = 0;
          for (j = i - 1; j >= 0; j--) {
            if (expression[j] === '>') angles++;
            else if (expression[j] === '<' && --angles === 0) break;
          }
        }
        const name = /(\w+)\s*$/.exec(expression.slice(0, j));
        callee = name ? name[1] : null;
      }
      depth++;
    } else if (c === ')') depth--;
  }
  return callee;
}

// Control words and labels a statement may begin with before its co_await.
const LEAD = /^(?:\s*(?:(?:if|while|for|switch)\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|else\b|do\b|(?:case\b[^:]*|default)\s*:|\w+\s*:(?!:)))*\s*co_await\b/;

// Every statement in `files` ({path, code}) that drops a Result behind
// co_await: [{path, line, callee}].
export function droppedResults(files) {
  const types = resultTypes(files.map((f) => f.code));
  const names = resultCoroutines(files.map((f) => f.code), { types });
  const found = [];
  const byPath = new Map(files.map((f) => [f.path, f.code]));
  for (const { path, code } of files) {
    // A name that this file or its header declares only as an awaitable of
    // something else is that function, not a namesake elsewhere that answers
    // a Result.
    const near = [code, byPath.get(path.replace(/\.(cpp|cc)$/, '.h')) ?? ''];
    const nearResults = resultCoroutines(near, { types });
    const nearOthers = resultCoroutines(near, { others: true, types });
    for (const { text, at } of statements(code)) {
      const lead = LEAD.exec(text);
      if (!lead) continue;
      const callee = lastCallee(text.slice(lead[0].length));
      if (!callee || !names.has(callee)) continue;
      if (nearOthers.has(callee) && !nearResults.has(callee)) continue;
      const offset = at + lead[0].length;
      const line = code.slice(0, offset).split('\n').length;
      found.push({ path, line, callee });
    }
  }
  return found;
}

export function readSources(root, folders) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (SOURCE.test(entry.name)) files.push({ path: relative(root, path), code: codeOnly(readFileSync(path, 'utf8')) });
    }
  };
  for (const folder of folders) walk(join(root, folder));
  return files;
}
