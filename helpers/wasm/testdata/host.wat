(module
  (import "tarnu" "query" (func $query (param i64 i32 i32) (result i64)))
  (import "tarnu" "fail" (func $fail))
  (memory (export "memory") 1)
  (data (i32.const 8) "abc")
  (func (export "double") (param i64) (result i64) local.get 0 i64.const 2 i64.mul)
  (func (export "ask") (result i64) i64.const 21 i32.const 8 i32.const 3 call $query i64.const 1 i64.add)
  (func (export "failing") (result i32) call $fail i32.const 1)
  (func (export "spinWithCalls") (param i32) (result i32)
    loop $again
      i64.const 0 i32.const 0 i32.const 0 call $query drop
      local.get 0 i32.const 1 i32.sub local.tee 0
      br_if $again
    end
    i32.const 99)
)
