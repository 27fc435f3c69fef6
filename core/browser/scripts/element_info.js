(() => null)
