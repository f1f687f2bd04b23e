/*
 * Registers an FTS5 tokenizer that wraps unicode61 and replaces ё with е in its tokens, so either
 * spelling finds the other. Registration passes the FTS5 interface to create, which builds an
 * inner unicode61 instance. On each tokenize call that instance splits the text and hands its
 * tokens to fold_token, which forwards them to the callback FTS5 supplied.
 */
#include "halvik/adapters/stores/folding_tokenizer.h"

#include <sqlite3.h>

#include <new>
#include <string>

#include "halvik/adapters/stores/sqlite.h"

namespace halvik::stores {
namespace {

// One table's tokenizer: an instance of unicode61 built with the table's arguments.
struct Folding {
  // The inner method table is kept beside the instance because tokenize and destroy must call
  // through it later.
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// Carries the caller's own context and callback through unicode61, plus a buffer reused by the
// tokens of one pass.
struct TokenPass {
  void* context;
  TokenCallback emit;
  std::string buffer;
};

// ё (U+0451) and Ё (U+0401) become е (U+0435): the same two bytes in UTF-8, so the token's
// length and its offsets in the text stay as they are.
int fold_token(void* pass_context, int flags, const char* token, int size, int start, int end) {
  auto* pass = static_cast<TokenPass*>(pass_context);
  const std::string_view view(token, static_cast<std::size_t>(size));
  // Tokens without either letter are forwarded as they came, with no copy.
  if (view.find("\xD1\x91") == std::string_view::npos &&
      view.find("\xD0\x81") == std::string_view::npos)
    return pass->emit(pass->context, flags, token, size, start, end);
  try {
    pass->buffer.assign(view);
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through SQLite's C frames, so it becomes an error code.
    return SQLITE_NOMEM;
  }
  // D1 and D0 are lead bytes in UTF-8, so a pair can match only at the start of a character. For
  // "мёд", D0 BC D1 91 D0 B4 becomes D0 BC D0 B5 D0 B4, still six bytes.
  for (std::size_t i = 0; i + 1 < pass->buffer.size(); ++i) {
    const bool small = pass->buffer[i] == '\xD1' && pass->buffer[i + 1] == '\x91';
    const bool capital = pass->buffer[i] == '\xD0' && pass->buffer[i + 1] == '\x81';
    if (small || capital) {
      pass->buffer[i] = '\xD0';
      pass->buffer[i + 1] = '\xB5';
      ++i;
    }
  }
  return pass->emit(pass->context, flags, pass->buffer.data(), size, start, end);
}

int create(void* api_context, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_context);
  auto* folding = new (std::nothrow) Folding();
  if (folding == nullptr) return SQLITE_NOMEM;
  void* inner_context = nullptr;
  int code = api->xFindTokenizer(api, "unicode61", &inner_context, &folding->inner);
  if (code == SQLITE_OK)
    code = folding->inner.xCreate(inner_context, arguments, count, &folding->instance);
  // On failure the wrapper is freed here and the output is left unset, as no tokenizer exists to
  // be destroyed later.
  if (code != SQLITE_OK) {
    delete folding;
    return code;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(folding);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) {
  auto* folding = reinterpret_cast<Folding*>(tokenizer);
  // The inner instance goes first, since its delete function is stored in the wrapper.
  if (folding->instance != nullptr) folding->inner.xDelete(folding->instance);
  delete folding;
}

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
             TokenCallback emit) {
  auto* folding = reinterpret_cast<Folding*>(tokenizer);
  // Can live on the stack because xTokenize makes its callbacks before it returns.
  TokenPass pass{context, emit, {}};
  return folding->inner.xTokenize(folding->instance, &pass, flags, text, size, fold_token);
}

// FTS5 hands out its interface through SQL: stepping the query makes fts5() write the pointer into
// the bound variable. The type name in the binding must match exactly, or api stays null.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    code = sqlite3_step(statement);
  }
  // Finalizing before the check releases the statement on the throwing path too; a null statement
  // after a failed prepare is allowed.
  sqlite3_finalize(statement);
  if (api == nullptr)
    throw sqlite::SqliteError(code == SQLITE_OK || code == SQLITE_ROW ? SQLITE_ERROR : code,
                              "this SQLite has no full-text search (FTS5)");
  return api;
}

}  // namespace

// Registration belongs to one connection, so each connection needs it before it uses a table with
// this tokenizer.
void register_folding_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  fts5_tokenizer methods{create, destroy, tokenize};
  // The third argument comes back as api_context in create. It has no destructor because the
  // interface belongs to the connection.
  sqlite::check(db, api->xCreateTokenizer(api, FOLDING_TOKENIZER, api, &methods, nullptr));
}

}  // namespace halvik::stores
