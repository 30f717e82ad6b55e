#pragma once

#include <cstddef>

// The LV2 format keeps the plug-in state as a text that the framework's
// wrapper writes and reads: "<byte count>.<characters>", its own base64 form.
// Its reader sizes the state by the count before it reads a character, so a
// damaged count (negative, past what the characters carry) asks for any
// amount of memory, and an exception would end the host.
//
// Whether `text` (`size` bytes, or up to its first zero byte) is exactly what
// the wrapper writes: a count in decimal digits that fits the int the
// framework reads it into, a dot, then exactly as many characters of the
// wrapper's 64-character alphabet as carry that many bytes.
bool isLv2WrapperStateText(const char* text, std::size_t size) noexcept;
