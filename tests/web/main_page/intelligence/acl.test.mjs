// The flow builder's glyph language without a page: tokens, statement nodes
// and the values flows give, with a scope that outlives each run.
import assert from 'node:assert/strict';
import test from 'node:test';

import { AclCompiler, AclInterpreter, AclLexer, AclParser, TokenType } from '../../../../web/src/intelligence/acl.js';

function captureLogger() {
  const lines = { log: [], warn: [], error: [] };
  const keep = (kind) => (...args) => lines[kind].push(args);
  return { lines, log: keep('log'), warn: keep('warn'), error: keep('error') };
}

const tokens = (source) => new AclLexer(source).tokenize();
const types = (source) => tokens(source).map((t) => t.type);

async function run(interpreter, source) {
  return interpreter.execute(new AclCompiler().compile(source));
}

test('glyphs, words, numbers and texts become tokens with their place', () => {
  const cases = [
    ['⦑⦒', [TokenType.SUPERPOSE]],
    ['⟨⎯╮⟨⧸⟩⬡⬢⧓⧓⟁⟁⊢⌒⊢⧸⟋⌙', [
      TokenType.ENTANGLE, TokenType.GATE, TokenType.NETWORK, TokenType.INTEGRATE, TokenType.FITNESS,
      TokenType.REASON, TokenType.GROUND, TokenType.YIELD,
    ]],
    ['x := 5', [TokenType.IDENTIFIER, TokenType.ASSIGN, TokenType.NUMBER]],
    ['a:b', [TokenType.IDENTIFIER, TokenType.COLON, TokenType.IDENTIFIER]],
    ['if else for while in iff', [TokenType.IF, TokenType.ELSE, TokenType.FOR, TokenType.WHILE, TokenType.IN, TokenType.IDENTIFIER]],
    ['( ) { } [ ] ,', ['(', ')', '{', '}', '[', ']', ',']],
    ['a # comment ⦑⦒\nb', [TokenType.IDENTIFIER, TokenType.NEWLINE, TokenType.IDENTIFIER]],
    ['a;b', [TokenType.IDENTIFIER, TokenType.NEWLINE, TokenType.IDENTIFIER]],
  ];
  for (const [source, expected] of cases) assert.deepEqual(types(source), [...expected, TokenType.EOF], source);

  const placed = tokens('x := "hi there"\n  _y2 1.2.3');
  assert.deepEqual(
    placed.map(({ type, value, line, column }) => [type, value, line, column]),
    [
      ['IDENTIFIER', 'x', 1, 1],
      [':=', ':=', 1, 3],
      ['STRING', 'hi there', 1, 6],
      ['NEWLINE', '\n', 1, 16],
      ['IDENTIFIER', '_y2', 2, 3],
      ['NUMBER', 1.2, 2, 7],
      ['EOF', undefined, 2, 12],
    ],
  );
  // No escapes; an open text runs to the end of the source.
  assert.deepEqual(tokens("'a\"b' \"open").slice(0, 2).map((t) => t.value), ['a"b', 'open']);
});

test('a line feed is a token of its own only when no blank comes before it', () => {
  assert.deepEqual(types('a\nb'), ['IDENTIFIER', 'NEWLINE', 'IDENTIFIER', 'EOF']);
  assert.deepEqual(types('a \nb'), ['IDENTIFIER', 'IDENTIFIER', 'EOF']);
  // The swallowed line feed still moves the line count.
  assert.deepEqual(tokens('a \n b').map((t) => [t.line, t.column]), [[1, 1], [2, 2], [2, 3]]);
});

test('a character outside the language stops the lexer with its place', () => {
  const cases = [
    ['$', 'Unexpected character: $ at 1:1'],
    ['x := 1\ny @', 'Unexpected character: @ at 2:3'],
    ['⟨ x', 'Unexpected character: ⟨ at 1:1'],
    // A character outside the basic plane is named whole and counts as one.
    ['😀', 'Unexpected character: 😀 at 1:1'],
    ['"😀" 🧠 x', 'Unexpected character: 🧠 at 1:5'],
    ['𝑥 😀', 'Unexpected character: 😀 at 1:3'],
  ];
  for (const [source, message] of cases) assert.throws(() => tokens(source), { message }, source);
});

test('statements parse into their nodes', () => {
  const parse = (source) => new AclParser(tokens(source)).parse();
  assert.deepEqual(parse('x := 5'), [{ type: 'Assignment', name: 'x', value: { type: 'Literal', value: 5 } }]);
  assert.deepEqual(parse('⟨⎯╮ a b'), [
    { type: 'LatticeOp', operator: '⟨⎯╮', operands: [{ type: 'Literal', value: 'a' }, { type: 'Literal', value: 'b' }] },
  ]);
  assert.deepEqual(parse('⬡⬢ brain 3'), [
    { type: 'NeuralOp', operator: '⬡⬢', operands: [{ type: 'Identifier', value: 'brain' }, { type: 'Literal', value: 3 }] },
  ]);
  assert.deepEqual(parse('⧓⧓ a, b, c\nd')[0], {
    type: 'NeuralOp',
    operator: '⧓⧓',
    operands: ['a', 'b', 'c'].map((value) => ({ type: 'Literal', value })),
  });
  assert.deepEqual(parse('⊢⌒ f ( a , b ) { 1 }'), [
    { type: 'FunctionDefinition', name: 'f', params: ['a', 'b'], body: [{ type: 'Literal', value: 1 }] },
  ]);
  assert.deepEqual(parse('⟋⌙ for i in xs { i }'), [
    { type: 'ForLoop', variable: 'i', iterable: { type: 'Literal', value: 'xs' }, body: [{ type: 'Literal', value: 'i' }] },
  ]);
  // A lone yield is a loop node and takes nothing more.
  assert.deepEqual(parse('⟋⌙ 5'), [{ type: 'WhileLoop' }, { type: 'Literal', value: 5 }]);
  assert.deepEqual(parse('⊢⌒ if 1 { } else { 2 }'), [
    { type: 'IfStatement', condition: { type: 'Literal', value: 1 }, thenBlock: [], elseBlock: [{ type: 'Literal', value: 2 }] },
  ]);
});

test('missing pieces fail with the expected and the found token', () => {
  const cases = [
    ['⊢⌒ f a ) { }', 'Expected ( but got IDENTIFIER'],
    ['⊢⌒ f ( a', 'Expected ) but got EOF'],
    ['⊢⌒ if 1 x', 'Expected { but got IDENTIFIER'],
    ['⊢⌒ if 1 { x', 'Expected } but got EOF'],
    ['⟋⌙ for i xs { }', 'Expected in but got IDENTIFIER'],
    ['⬡⬢ 3 4', 'Expected IDENTIFIER but got NUMBER'],
  ];
  const compiler = new AclCompiler();
  for (const [source, message] of cases) assert.throws(() => compiler.compile(source), { message }, source);
  // Running off the end of the tokens is an error too, not a crash elsewhere.
  for (const source of ['x :=', '⦑⦒', '⟨⎯╮ a']) assert.throws(() => compiler.compile(source), Error, source);
});

test('flows give their values', async () => {
  const logger = captureLogger();
  const interpreter = new AclInterpreter({ logger });
  const cases = [
    ['x := 5', 5],
    ['⦑⦒ 1', { status: 'pulsed', op: '⦑⦒' }],
    ['⟨⧸⟩ q', { status: 'pulsed', op: '⟨⧸⟩' }],
    ['⬡⬢ brain 3', { type: 'Network', id: 'brain' }],
    ['⧓⧓ a, b', { status: 'integrated', op: '⧓⧓' }],
    ['⊢⌒ if 0 { y := 2 } else { y := 3 }', 3],
    ['⊢⌒ if 1 { y := 2 } else { y := 3 }', 2],
    ['⊢⌒ if "" { 1 }', undefined],
    ['⊢⌒ if "no" { 7 }', 7],
    ['⊢⌒ f ( a , b ) { 1 }', undefined],
    ['"text"', 'text'],
    ['⟁⟁', '⟁⟁'],
    ['', undefined],
  ];
  for (const [source, expected] of cases) assert.deepEqual(await run(interpreter, source), expected, source);
  assert.deepEqual(interpreter.scope.get('f'), { params: ['a', 'b'], body: [{ type: 'Literal', value: 1 }] });
  assert.deepEqual(logger.lines.log.at(-1), ['🧠 Executing Neural Op: ⧓⧓']);
  assert.ok(logger.lines.log.some((l) => l[0] === 'Created neural network branch: brain with config' && l[1] === 3));
  assert.ok(logger.lines.log.some((l) => l[0] === '🌀 Executing Lattice Op: ⦑⦒'));
});

test('the scope outlives a run, and a name alone is the text of the name', async () => {
  const interpreter = new AclInterpreter({ logger: captureLogger() });
  assert.equal(await run(interpreter, 'x := 5'), 5);
  assert.equal(await run(interpreter, 'x'), 'x');
  assert.equal(interpreter.scope.get('x'), 5);
  assert.equal(await interpreter.visit({ type: 'Identifier', value: 'x' }), 5);
});

test('a yield without a loop warns and goes on', async () => {
  const logger = captureLogger();
  const interpreter = new AclInterpreter({ logger });
  assert.equal(await run(interpreter, '⟋⌙ 5'), 5);
  assert.deepEqual(logger.lines.warn, [['Unknown node type:', 'WhileLoop']]);
});

test('loops over lists and calls of stored functions', async () => {
  const interpreter = new AclInterpreter({ logger: captureLogger() });
  const body = [{ type: 'Assignment', name: 'last', value: { type: 'Identifier', value: 'item' } }];
  const loop = { type: 'ForLoop', variable: 'item', iterable: { type: 'Literal', value: [1, 2, 3] }, body };
  assert.equal(await interpreter.visit(loop), 3);
  assert.equal(interpreter.scope.get('item'), 3);
  // Anything that is not a list runs no body.
  assert.equal(await interpreter.visit({ ...loop, iterable: { type: 'Literal', value: 'abc' } }), undefined);

  await run(interpreter, '⊢⌒ g ( p ) { p }');
  const arg = { type: 'Literal', value: 9 };
  interpreter.scope.set('p', 'outer');
  // Parameters are bound to the argument nodes as given, not to their values.
  assert.deepEqual(await interpreter.visit({ type: 'FunctionCall', name: 'g', args: [arg] }), 'p');
  interpreter.scope.set('h', { params: ['p'], body: [{ type: 'Identifier', value: 'p' }] });
  assert.deepEqual(await interpreter.visit({ type: 'FunctionCall', name: 'h', args: [arg] }), arg);
  assert.equal(interpreter.scope.get('p'), 'outer');
  await assert.rejects(interpreter.visit({ type: 'FunctionCall', name: 'nope', args: [] }), { message: 'Function nope not found' });
  await assert.rejects(interpreter.visit({ type: 'FunctionCall', name: 'p', args: [] }), { message: 'Function p not found' });
});

test('creating the interpreter says so', () => {
  const logger = captureLogger();
  new AclInterpreter({ logger });
  assert.deepEqual(logger.lines.log, [['⚡ ACL Interpreter Initialized']]);
});
