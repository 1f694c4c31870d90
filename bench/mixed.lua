-- A small function called from nested loops, with int and float
-- arithmetic mixed: an int counter and a float weight meet in the same
-- operations. One checksum line.
local function blend(k, x, w)
  if k < x then
    return x * w - k
  end
  return (k - x) * w + k % 7
end

local function run(n)
  local total = 0.0
  local hits = 0
  for i = 0, n - 1 do
    local x = i * 0.5
    local w = i % 5 + 1
    for k = 0, 99 do
      local r = blend(k, x, w)
      total = total + r
      if r > 100 then
        hits = hits + 1
      end
    end
  end
  return total, hits
end

local n = tonumber(arg[1]) or 60000
local total, hits = run(n)
print(string.format("mixed %d: %.3f %d", n, total, hits))
