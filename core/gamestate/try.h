// Early return on a failed Result inside the section readers: `KORVA_TRY(auto x, reader(...));`.
#pragma once

#include <utility>

#include "core/base/error.h"

#define KORVA_TRY_CONCAT_(a, b) a##b
#define KORVA_TRY_NAME_(line) KORVA_TRY_CONCAT_(korva_try_result_, line)
#define KORVA_TRY_IMPL_(tmp, decl, expr)                          \
  auto tmp = (expr);                                              \
  if (!tmp) return ::korva_sf_core::fail(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define KORVA_TRY(decl, expr) KORVA_TRY_IMPL_(KORVA_TRY_NAME_(__LINE__), decl, expr)
// For Result<void>.
#define KORVA_TRY_VOID(expr)                                                                \
  do {                                                                                      \
    auto korva_try_void_ = (expr);                                                          \
    if (!korva_try_void_) return ::korva_sf_core::fail(std::move(korva_try_void_).error()); \
  } while (0)

// Reads `expr` (a Result) into `var`, or returns its error from the enclosing function.
#define KORVA_READ(var, expr) \
  auto var = (expr);          \
  if (!var) return ::korva_sf_core::fail(std::move(var.error()))
