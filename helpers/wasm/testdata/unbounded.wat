(module
  (memory (export "memory") 1)
  (table 0 funcref)
  (func (export "grow") (param i32) (result i32) local.get 0 memory.grow)
  (func (export "growTable") (param i32) (result i32) ref.null func local.get 0 table.grow 0)
)
