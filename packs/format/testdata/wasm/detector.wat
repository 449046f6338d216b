;; A detector that asks one query: the interface's exports, an optional
;; init and two globals.
(module
  (import "tarnu" "query" (func $query (param i64 i32 i32) (result i64)))
  (memory (export "memory") 1 16)
  (table 1 8192 funcref)
  (global (export "version") i32 (i32.const 1))
  (global (export "flags") i32 (i32.const 0))
  (func (export "alloc") (param i32) (result i32) (i32.const 0))
  (func (export "detect") (param i32 i32) (result i64) (i64.const 0))
  (func (export "init")))
