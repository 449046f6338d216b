;; A detector that reports one low finding, "file-seen", for every event.
;; Each run has a fresh instance, so its allocator only bumps; the input
;; (at most 65,544 bytes) fits in the memory above 64 KiB.
(module
  (memory (export "memory") 3 16)
  (global $next (mut i32) (i32.const 65536))
  (data (i32.const 256) "{\22findings\22:[{\22rule\22:\22file-seen\22,\22risk\22:\22low\22}]}")
  (func (export "alloc") (param $n i32) (result i32) (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  ;; The findings' region: offset 256 in the high half, length 48 in the low.
  (func (export "detect") (param $p i32) (param $n i32) (result i64)
    (i64.const 1099511627824)))
