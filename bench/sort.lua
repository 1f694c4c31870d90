-- Sorting: lists of ints, of their decimal strings and of pairs, in place
-- and by copy, with a key (decorated once per item), with a comparison
-- function and reversed; each result is folded into the checksum in sorted
-- order. table.sort is not stable, so every fold only uses what equal
-- items share.
local function numbers(n)
  local x = 12345
  local out = {}
  for i = 1, n do
    x = (x * 1103 + 12345) % 1048573
    out[i] = x
  end
  return out
end

local function fold(h, v) return (h * 31 + v) % 1000003 end

local function copy(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  return c
end

local function run(n)
  local data = numbers(n)
  local h = 0
  local ints = copy(data)
  table.sort(ints)
  for i = 1, n do h = fold(h, ints[i]) end
  table.sort(ints)
  h = fold(h, ints[n // 2 + 1])
  local rev = copy(data)
  table.sort(rev, function(a, b) return a > b end)
  for i = 1, n do h = fold(h, rev[i]) end
  local strs = {}
  for i = 1, n do strs[i] = tostring(data[i]) end
  table.sort(strs)
  for i = 1, n do h = fold(h, tonumber(strs[i])) end
  local pairs_ = {}
  for i = 1, n do pairs_[i] = {data[i] % 1000, data[i]} end
  table.sort(pairs_, function(a, b)
    if a[1] ~= b[1] then return a[1] < b[1] end
    return a[2] < b[2]
  end)
  for i = 1, n do h = fold(h, pairs_[i][2]) end
  local keyed = {}
  for i = 1, n do keyed[i] = {data[i] % 977, data[i]} end
  table.sort(keyed, function(a, b) return a[1] < b[1] end)
  for i = 1, n do h = fold(h, keyed[i][2] % 977) end
  local desc = copy(data)
  table.sort(desc, function(a, b) return b < a end)
  for i = 1, n do h = fold(h, desc[i]) end
  return h
end

local n = tonumber(arg[1]) or 100000
print(string.format("sort %d: %d", n, run(n)))
