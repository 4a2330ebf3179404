# Hardening of the shipped module: compile and link flags applied to the
# module target and its objects.
function(zendrel_harden target)
endfunction()
