// The one settings store of the program, and its one-time fill from the store kept under the
// program's former name.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace ui::store {

// The organisation and application names the whole store is keyed on.
inline constexpr const char* ORG = "Quorvel";
inline constexpr const char* APP = "Quorvel";
// The names of the store the program kept under its former name.
inline constexpr const char* OLD_ORG = "Vessanto";
inline constexpr const char* OLD_APP = "Vessanto";

// A new object on the program's store (native format, user scope); the caller owns it. Every
// object reads and writes the same store. The first call of a process first brings the former
// store across when the program's own store is empty.
std::unique_ptr<QSettings> settings();

namespace detail {

// Copies every key of the former store into the program's store when the latter holds no key.
// Only the first call of a process does anything; true when keys were copied. Never throws.
bool carry_over();
// Lets the next carry_over() look again (tests only).
void reset_for_tests();
// Replaces the copy of one key (tests only: a write that fails part-way); empty restores.
void set_copy_key(
    std::function<void(QSettings& to, const QString& key, const QVariant& value)> copy);

}  // namespace detail

}  // namespace ui::store
