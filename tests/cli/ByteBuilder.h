/*
 * Appends tags, integers and padding to one byte string; calls chain in file order.
 */
#pragma once

// Little- and big-endian byte builders for hand-made file headers.

#include <cstddef>
#include <cstdint>
#include <string>

struct Bytes
{
    std::string b;
    Bytes& tag(const char* t)
    {
        b.append(t, 4);
        return *this;
    }
    // Keeps the low n bytes, n at most 8: le(0x1234, 2) appends 34 12, be appends 12 34.
    Bytes& le(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b.push_back(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& be(std::uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& zeros(std::size_t n)
    {
        b.append(n, '\0');
        return *this;
    }
};
