// No Result is dropped behind co_await in the build's sources, and the
// reading that says so finds the drops a compiler would not.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { codeOnly, droppedResults, readSources } from './dropped_results.mjs';

const HEADER = `
template <class T, class E = std::string> class [[nodiscard]] Result : public std::expected<T, E> {};
template <class T> using ZulipResult = Result<T, ZulipError>;
template <class T> using ApiResult = ovex::Result<T, ApiError>;
template <class T> using Reply = ApiResult<T>;
using Answer = boost::asio::awaitable<Result<Json>>;
class Store {
 public:
  boost::asio::awaitable<Result<std::vector<std::pair<int, int>>>> put(int a);
  asio::awaitable<Result<void>> remove(const std::string& id);
  boost::asio::awaitable<void> tick();
  Answer lookup(int id);
};
asio::awaitable<ZulipResult<Message>> send_message(int to);
asio::awaitable<ApiResult<Json>> fetch(int id);
asio::awaitable<Reply<void>> forget(int id);
`;

const cases = [
  { body: 'co_await store.put(1);', dropped: ['put'] },
  { body: 'co_await self->store()->remove(std::string("a;b"));', dropped: ['remove'] },
  { body: 'if (ready) co_await store.put(2);', dropped: ['put'] },
  { body: 'for (;;) co_await store.lookup(3);', dropped: ['lookup'] },
  { body: 'co_await send_message(\n    4);', dropped: ['send_message'] },
  { body: 'co_await fetch(5);', dropped: ['fetch'] },
  { body: 'co_await forget(5);', dropped: ['forget'] },
  { body: 'co_await store.tick();', dropped: [] },
  { body: 'auto stored = co_await store.put(1);', dropped: [] },
  { body: 'co_return co_await store.remove("x");', dropped: [] },
  { body: 'if (!(co_await store.put(1))) co_return;', dropped: [] },
  { body: '(void)co_await store.remove("x");', dropped: [] },
  { body: '// co_await store.put(1);\n/* co_await store.put(1); */', dropped: [] },
  { body: 'log("co_await store.put(1);");', dropped: [] },
];

for (const { body, dropped } of cases) {
  test(`${JSON.stringify(body)} drops ${dropped.join(', ') || 'nothing'}`, () => {
    const files = [
      { path: 'store.h', code: codeOnly(HEADER) },
      { path: 'caller.cpp', code: codeOnly(`boost::asio::awaitable<void> caller(Store& store) {\n  ${body}\n}\n`) },
    ];
    assert.deepEqual(
      droppedResults(files).map((f) => f.callee),
      dropped,
    );
  });
}

test('a namesake declared near the call as an awaitable of something else is not taken for the Result one', () => {
  const files = [
    { path: 'store.h', code: codeOnly(HEADER) },
    { path: 'pump.cpp', code: codeOnly('asio::awaitable<void> put(int a);\nasio::awaitable<void> go() {\n  co_await put(1);\n}\n') },
    { path: 'caller.cpp', code: codeOnly('asio::awaitable<void> go(Store& s) {\n  co_await s.put(1);\n}\n') },
  ];
  assert.deepEqual(droppedResults(files), [{ path: 'caller.cpp', line: 2, callee: 'put' }]);
});

test('the build drops no Result behind co_await', () => {
  const files = readSources(process.cwd(), ['src', 'libs', 'db']);
  assert.ok(files.length > 100, `read ${files.length} sources from ${process.cwd()}`);
  assert.deepEqual(droppedResults(files), []);
});
