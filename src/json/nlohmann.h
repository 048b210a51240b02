// nlohmann::json, with its most used template instances compiled once.
//
// The value types (json and ordered_json), their const iterators, printers and parsers (of a
// character range and of a string) are declared here as explicit instantiations made
// elsewhere: nlohmann_instances.cpp compiles them once for the whole program, rather than
// every file that parses, prints or copies a value compiling its own copy. Include this
// header instead of <nlohmann/json.hpp>; it is the same library, with the same behaviour.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// X(prefix) names every shared instance; the declarations and the definitions come from
// this one list, so they cannot drift apart. (The mutable iterators are left out: their
// conversion from a const iterator does not compile when instantiated whole.)
#define QV_NLOHMANN_INSTANCES(X)                                                             \
  X class nlohmann::basic_json<>;                                                            \
  X class nlohmann::basic_json<nlohmann::ordered_map>;                                       \
  X class nlohmann::ordered_map<std::string, nlohmann::ordered_json>;                        \
  X class nlohmann::detail::iter_impl<const nlohmann::json>;                                 \
  X class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;                         \
  X class nlohmann::detail::serializer<nlohmann::json>;                                      \
  X class nlohmann::detail::serializer<nlohmann::ordered_json>;                              \
  X class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                             \
  X class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                    \
  X class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                     \
  X class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;            \
  X class nlohmann::detail::lexer<nlohmann::json, qv_nlohmann_chars>;                        \
  X class nlohmann::detail::lexer<nlohmann::json, qv_nlohmann_string>;                       \
  X class nlohmann::detail::parser<nlohmann::json, qv_nlohmann_chars>;                       \
  X class nlohmann::detail::parser<nlohmann::json, qv_nlohmann_string>;                      \
  X class nlohmann::detail::lexer<nlohmann::ordered_json, qv_nlohmann_chars>;                \
  X class nlohmann::detail::lexer<nlohmann::ordered_json, qv_nlohmann_string>;               \
  X class nlohmann::detail::parser<nlohmann::ordered_json, qv_nlohmann_chars>;               \
  X class nlohmann::detail::parser<nlohmann::ordered_json, qv_nlohmann_string>;

// The two inputs every parse here reads: a character range (a literal, a string_view, a
// pointer pair) and a std::string.
using qv_nlohmann_chars = nlohmann::detail::iterator_input_adapter<const char*>;
using qv_nlohmann_string = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;

#ifndef QV_NLOHMANN_INSTANCES_DEFINED_HERE
QV_NLOHMANN_INSTANCES(extern template)
#endif
