-- Ten million doubles in a table, summed by a loop (Lua has no typed
-- arrays; this is the twin of both forms of arraysum.um).
local function run(n)
  local values = {}
  for i = 0, n - 1 do values[i + 1] = (i % 1000) * 0.25 end
  local total = 0.0
  for k = 1, n do total = total + values[k] end
  return total
end

print(string.format('%.1f', run(tonumber(arg[1]) or 10000000)))
