-- Private helper of the package: not exported, so other packages cannot
-- require it.
return function(value, low, high)
  if value < low then
    return low
  end
  if value > high then
    return high
  end
  return value
end
