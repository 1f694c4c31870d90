-- A binary min-heap written in Lua (heapify, pop every item; push every
-- item, pop them again): the same checksum as heapq.um.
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

local function sift_down(a, n, pos)
  local item = a[pos]
  while true do
    local child = 2 * pos
    if child > n then break end
    if child < n and a[child + 1] < a[child] then child = child + 1 end
    if a[child] >= item then break end
    a[pos] = a[child]
    pos = child
  end
  a[pos] = item
end

local function sift_up(a, pos)
  local item = a[pos]
  while pos > 1 do
    local parent = pos // 2
    if a[parent] <= item then break end
    a[pos] = a[parent]
    pos = parent
  end
  a[pos] = item
end

local function pop(a, n)
  local top = a[1]
  a[1] = a[n]
  a[n] = nil
  if n > 1 then sift_down(a, n - 1, 1) end
  return top
end

local function run(data)
  local n = #data
  local h = 0
  local heap = {}
  for i = 1, n do heap[i] = data[i] end
  for i = n // 2, 1, -1 do sift_down(heap, n, i) end
  for size = n, 1, -1 do h = fold(h, pop(heap, size)) end
  for i = 1, n do heap[i] = data[i]; sift_up(heap, i) end
  for size = n, 1, -1 do h = fold(h, pop(heap, size)) end
  return h
end

local n = tonumber(arg[1]) or 1000000
print(string.format("heapq %d: %d", n, run(numbers(n))))
