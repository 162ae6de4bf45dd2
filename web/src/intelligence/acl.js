// The flow builder's glyph language: a lexer, a parser of statement nodes and
// an interpreter whose scope outlives each run. Its operators only log and
// answer a status record; nothing a flow does reaches outside the interpreter.

export const TokenType = Object.freeze({
  SUPERPOSE: '\u2991\u2992',
  ENTANGLE: '\u27E8\u23AF\u256E',
  GATE: '\u27E8\u29F8\u27E9',
  NETWORK: '\u2B21\u2B22',
  INTEGRATE: '\u29D3\u29D3',
  FITNESS: '\u27C1\u27C1',
  REASON: '\u22A2\u2312',
  GROUND: '\u22A2\u29F8',
  YIELD: '\u27CB\u2319',
  IDENTIFIER: 'IDENTIFIER',
  NUMBER: 'NUMBER',
  STRING: 'STRING',
  LPAREN: '(',
  RPAREN: ')',
  LBRACE: '{',
  RBRACE: '}',
  LBRACKET: '[',
  RBRACKET: ']',
  COMMA: ',',
  COLON: ':',
  ASSIGN: ':=',
  EOF: 'EOF',
  IF: 'if',
  ELSE: 'else',
  FOR: 'for',
  WHILE: 'while',
  IN: 'in',
  NEWLINE: 'NEWLINE',
});

// Tried in this order, so a glyph wins over the single ":" that ":=" starts with.
const OPERATORS = [
  TokenType.SUPERPOSE,
  TokenType.ENTANGLE,
  TokenType.GATE,
  TokenType.NETWORK,
  TokenType.INTEGRATE,
  TokenType.FITNESS,
  TokenType.REASON,
  TokenType.GROUND,
  TokenType.YIELD,
  TokenType.ASSIGN,
];

// ";" has no type of its own; it separates statements the way a line feed does.
const SINGLE_CHARACTERS = new Map([
  ['(', TokenType.LPAREN],
  [')', TokenType.RPAREN],
  ['{', TokenType.LBRACE],
  ['}', TokenType.RBRACE],
  ['[', TokenType.LBRACKET],
  [']', TokenType.RBRACKET],
  [',', TokenType.COMMA],
  [':', TokenType.COLON],
  [';', TokenType.NEWLINE],
]);

const KEYWORDS = new Map([
  ['if', TokenType.IF],
  ['else', TokenType.ELSE],
  ['for', TokenType.FOR],
  ['while', TokenType.WHILE],
  ['in', TokenType.IN],
]);

const isDigit = (c) => c >= '0' && c <= '9';
const isLetter = (c) => /^[\p{L}_]$/u.test(c);
const isWordCharacter = (c) => isLetter(c) || isDigit(c);
const isWhitespace = (c) => /^\s$/u.test(c);

export class AclLexer {
  constructor(source) {
    this.source = String(source ?? '');
    this.pos = 0;
    this.line = 1;
    this.column = 1;
  }

  // The character at the position, whole: one outside the basic plane (an
  // emoji) is two code units of the text and one character here.
  peek() {
    const code = this.source.codePointAt(this.pos);
    return code === undefined ? undefined : String.fromCodePoint(code);
  }

  advance() {
    const c = this.peek();
    this.pos += c.length;
    if (c === '\n') {
      this.line += 1;
      this.column = 1;
    } else {
      this.column += 1;
    }
    return c;
  }

  // Consumes characters while the test holds and gives them as one text.
  takeWhile(test) {
    const start = this.pos;
    while (this.pos < this.source.length && test(this.peek())) this.advance();
    return this.source.slice(start, this.pos);
  }

  tokenize() {
    const tokens = [];
    while (this.pos < this.source.length) {
      const c = this.peek();
      const line = this.line;
      const column = this.column;
      const push = (type, value) => tokens.push({ type, value, line, column });
      if (c === '\n') {
        this.advance();
        push(TokenType.NEWLINE, '\n');
      } else if (isWhitespace(c)) {
        // Line feeds inside a run of blanks only move the line count.
        this.takeWhile(isWhitespace);
      } else if (c === '#') {
        this.takeWhile((x) => x !== '\n');
      } else if (c === '"' || c === "'") {
        this.advance();
        const text = this.takeWhile((x) => x !== c);
        if (this.pos < this.source.length) this.advance();
        push(TokenType.STRING, text);
      } else if (isDigit(c)) {
        push(TokenType.NUMBER, parseFloat(this.takeWhile((x) => isDigit(x) || x === '.')));
      } else if (isLetter(c)) {
        const word = this.takeWhile(isWordCharacter);
        push(KEYWORDS.get(word) ?? TokenType.IDENTIFIER, word);
      } else {
        const operator = OPERATORS.find((op) => this.source.startsWith(op, this.pos));
        if (operator) {
          for (const _ of operator) this.advance();
          push(operator, operator);
        } else if (SINGLE_CHARACTERS.has(c)) {
          this.advance();
          push(SINGLE_CHARACTERS.get(c), c);
        } else {
          throw new Error(`Unexpected character: ${c} at ${line}:${column}`);
        }
      }
    }
    tokens.push({ type: TokenType.EOF, value: undefined, line: this.line, column: this.column });
    return tokens;
  }
}

const literal = (value) => ({ type: 'Literal', value });
const INTEGRATE_STOPS = new Set([TokenType.EOF, TokenType.NEWLINE, TokenType.RBRACE, TokenType.RPAREN]);

export class AclParser {
  constructor(tokens) {
    this.tokens = tokens;
    this.pos = 0;
  }

  current() {
    const token = this.tokens[this.pos];
    if (!token) throw new Error('Unexpected end of input');
    return token;
  }

  next() {
    const token = this.current();
    this.pos += 1;
    return token;
  }

  check(type) {
    return this.current().type === type;
  }

  expect(type) {
    const found = this.current();
    if (found.type !== type) throw new Error(`Expected ${type} but got ${found.type}`);
    this.pos += 1;
    return found;
  }

  parse() {
    const statements = [];
    while (!this.check(TokenType.EOF)) statements.push(this.statement());
    return statements;
  }

  statement() {
    const token = this.current();
    switch (token.type) {
      case TokenType.REASON:
        this.next();
        return this.check(TokenType.IF) ? this.ifStatement() : this.functionDefinition();
      case TokenType.YIELD:
        this.next();
        if (this.check(TokenType.FOR)) return this.forLoop();
        return { type: 'WhileLoop' };
      case TokenType.SUPERPOSE:
      case TokenType.GATE:
        this.next();
        return { type: 'LatticeOp', operator: token.type, operands: [this.expression()] };
      case TokenType.ENTANGLE:
        this.next();
        return { type: 'LatticeOp', operator: token.type, operands: [this.expression(), this.expression()] };
      case TokenType.NETWORK: {
        this.next();
        const name = this.expect(TokenType.IDENTIFIER).value;
        return {
          type: 'NeuralOp',
          operator: token.type,
          operands: [{ type: 'Identifier', value: name }, this.expression()],
        };
      }
      case TokenType.INTEGRATE: {
        this.next();
        const operands = [];
        while (!INTEGRATE_STOPS.has(this.current().type)) {
          operands.push(this.expression());
          if (this.check(TokenType.COMMA)) this.next();
        }
        return { type: 'NeuralOp', operator: token.type, operands };
      }
      case TokenType.IDENTIFIER:
        if (this.tokens[this.pos + 1]?.type === TokenType.ASSIGN) {
          this.pos += 2;
          return { type: 'Assignment', name: token.value, value: this.expression() };
        }
        return this.expression();
      default:
        return this.expression();
    }
  }

  ifStatement() {
    this.expect(TokenType.IF);
    const condition = this.expression();
    const thenBlock = this.block();
    let elseBlock = null;
    if (this.check(TokenType.ELSE)) {
      this.next();
      elseBlock = this.block();
    }
    return { type: 'IfStatement', condition, thenBlock, elseBlock };
  }

  functionDefinition() {
    const name = this.next().value;
    this.expect(TokenType.LPAREN);
    const params = [];
    while (!this.check(TokenType.RPAREN) && !this.check(TokenType.EOF)) {
      params.push(this.next().value);
      if (this.check(TokenType.COMMA)) this.next();
    }
    this.expect(TokenType.RPAREN);
    return { type: 'FunctionDefinition', name, params, body: this.block() };
  }

  forLoop() {
    this.expect(TokenType.FOR);
    const variable = this.next().value;
    this.expect(TokenType.IN);
    const iterable = this.expression();
    return { type: 'ForLoop', variable, iterable, body: this.block() };
  }

  block() {
    this.expect(TokenType.LBRACE);
    const statements = [];
    while (!this.check(TokenType.RBRACE) && !this.check(TokenType.EOF)) statements.push(this.statement());
    this.expect(TokenType.RBRACE);
    return statements;
  }

  // The language has no operators between values: an expression is one token.
  expression() {
    return literal(this.next().value);
  }
}

export class AclCompiler {
  compile(source) {
    return new AclParser(new AclLexer(source).tokenize()).parse();
  }
}

const isTruthy = (value) => !(value === false || value === 0 || value === '' || value === null || value === undefined);

export class AclInterpreter {
  constructor({ logger = console } = {}) {
    this.logger = logger;
    // Kept for the life of the page, so later runs see earlier definitions.
    this.scope = new Map();
    this.logger.log('⚡ ACL Interpreter Initialized');
  }

  async execute(statements) {
    let result;
    for (const node of statements) result = await this.visit(node);
    return result;
  }

  async visit(node) {
    switch (node?.type) {
      case 'Assignment': {
        const value = await this.visit(node.value);
        this.scope.set(node.name, value);
        return value;
      }
      case 'Literal':
        return node.value;
      case 'IfStatement': {
        if (isTruthy(await this.visit(node.condition))) return this.execute(node.thenBlock);
        return node.elseBlock ? this.execute(node.elseBlock) : undefined;
      }
      case 'ForLoop': {
        const iterable = await this.visit(node.iterable);
        if (!Array.isArray(iterable)) return undefined;
        let result;
        for (const item of iterable) {
          this.scope.set(node.variable, item);
          result = await this.execute(node.body);
        }
        return result;
      }
      case 'FunctionDefinition':
        this.scope.set(node.name, { params: node.params, body: node.body });
        return undefined;
      case 'Identifier':
        return this.scope.get(node.value);
      case 'FunctionCall':
        return this.call(node);
      case 'LatticeOp':
        this.logger.log(`🌀 Executing Lattice Op: ${node.operator}`);
        return { status: 'pulsed', op: node.operator };
      case 'NeuralOp':
        return this.neuralOp(node);
      default:
        this.logger.warn('Unknown node type:', node?.type);
        return undefined;
    }
  }

  async call(node) {
    const fn = this.scope.get(node.name);
    if (!fn || !Array.isArray(fn.params) || !Array.isArray(fn.body)) throw new Error(`Function ${node.name} not found`);
    const previous = this.scope;
    const local = new Map(previous);
    fn.params.forEach((param, i) => local.set(param, node.args?.[i]));
    this.scope = local;
    try {
      return await this.execute(fn.body);
    } finally {
      this.scope = previous;
    }
  }

  async neuralOp(node) {
    this.logger.log(`🧠 Executing Neural Op: ${node.operator}`);
    if (node.operator !== TokenType.NETWORK) return { status: 'integrated', op: node.operator };
    const id = node.operands[0].value;
    const config = await this.visit(node.operands[1]);
    this.logger.log(`Created neural network branch: ${id} with config`, config);
    return { type: 'Network', id };
  }
}
